#!/usr/bin/python3
"""A one-node Ceph cluster on 127.0.0.1 with an S3 gateway, all of its state in one folder.

    s3gateway.py start DIR [--store-mib N]   monitor, one memstore OSD, gateway "a" (plain HTTP and
                                             TLS), an S3 user; prints the endpoint and keys and writes
                                             them to DIR/gateway.env
    s3gateway.py gateway-start DIR NAME      one more gateway on the same cluster (plain HTTP only);
                                             prints its port
    s3gateway.py gateway-kill DIR NAME       SIGKILL for that gateway, as a crash would end it
    s3gateway.py stop DIR                    stops every daemon started in DIR and removes DIR

Daemons run in the foreground of processes of their own; their pids are kept in DIR/pids and each is
checked to still name DIR's ceph.conf before it is signalled (pids are reused).
"""

import base64
import os
import secrets
import struct
import signal
import socket
import subprocess
import sys
import time
import urllib.request
import uuid

GATEWAYS = ["a", "b", "c"]


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, close_fds=True, **kwargs).stdout.decode()


def free_ports(count):
    """Ports free at the same moment: every socket stays bound until all are chosen."""
    sockets = []
    for _ in range(count):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        sockets.append(s)
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


def spawn(folder, name, args):
    """Starts a daemon detached from our pipes and session; records its pid."""
    with open(os.path.join(folder, "log", name + ".out"), "ab") as out:
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=out, close_fds=True,
                                   start_new_session=True)
    with open(os.path.join(folder, "pids"), "a") as pids:
        pids.write(f"{name} {process.pid}\n")
    return process.pid


def ours(folder, pid):
    """True while pid is a live daemon of this cluster (zombies count as gone)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                return False
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return os.path.join(folder, "ceph.conf").encode() in cmdline.read()
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def pids_of(folder, name=None):
    try:
        with open(os.path.join(folder, "pids")) as pids:
            pairs = [line.split() for line in pids if line.strip()]
    except FileNotFoundError:
        return []
    return [(n, int(p)) for n, p in pairs if name is None or n == name]


def end(folder, pid, grace):
    if not ours(folder, pid):
        return
    os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and ours(folder, pid):
        time.sleep(0.05)
    if ours(folder, pid):
        os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and ours(folder, pid):
            time.sleep(0.05)


def wait_http(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=2) as answer:
                answer.read()
                return
        except OSError as error:
            if getattr(error, "code", None):  # an HTTP answer, even an error, means it is up
                return
            time.sleep(0.1)
    raise SystemExit(f"the S3 gateway on port {port} did not answer within {seconds} s")


def cephx_key():
    """A new secret as ceph-authtool writes it (one process start less per key): an AES key of 16
    bytes after its type, creation time and length, in base64."""
    return base64.b64encode(struct.pack("<HIIH", 1, int(time.time()), 0, 16) + secrets.token_bytes(16)).decode()


def config(folder, mon_port, store_mib):
    d = folder
    return f"""[global]
fsid = {uuid.uuid4()}
mon host = [v2:127.0.0.1:{mon_port}]
ms bind msgr1 = false
ms bind ipv6 = false
public network = 127.0.0.0/8
auth cluster required = cephx
auth service required = cephx
auth client required = cephx
keyring = {d}/keyring
run dir = {d}/run
admin socket = {d}/run/$name.asok
log file = {d}/log/$name.log
crash dir = {d}/crash
mon cluster log file = {d}/log/cluster.log
log to stderr = false
err to stderr = false
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
mon allow pool size one = true
paxos propose interval = 0.05
paxos min wait = 0.01
mon warn on pool no redundancy = false
mon mgr mkfs grace = 31536000
mon data avail warn = 1
mon data avail crit = 0
osd objectstore = memstore
memstore device bytes = {store_mib * 1024 * 1024}
osd max object size = 134217728

[mon.a]
mon data = {d}/mon

[osd.0]
osd data = {d}/osd
osd client watch timeout = 5
"""


def gateway_section(folder, name, port, tls=None):
    frontends = f"beast endpoint=127.0.0.1:{port}"
    if tls:
        frontends += f" ssl_endpoint=127.0.0.1:{tls} ssl_certificate={folder}/tls.pem"
    return f"""
[client.rgw.{name}]
rgw frontends = {frontends}
rgw data = {folder}/rgw.{name}
rados osd op timeout = 30
rgw enable usage log = false
rgw thread pool size = 64
"""


def start(folder, store_mib):
    folder = os.path.abspath(folder)
    # What a killed earlier run left in the folder is stopped and removed first.
    stop(folder)
    began = time.monotonic()
    os.makedirs(folder, mode=0o700, exist_ok=True)
    for sub in ["run", "log", "crash", "mon", "osd"] + [f"rgw.{g}" for g in GATEWAYS]:
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    mon_port, http_port, tls_port = free_ports(3)
    conf = os.path.join(folder, "ceph.conf")
    with open(conf, "w") as f:
        f.write(config(folder, mon_port, store_mib) + gateway_section(folder, "a", http_port, tls_port))

    keyring = os.path.join(folder, "keyring")
    entities = [("mon.", {"mon": "allow *"}),
                ("client.admin", {"mon": "allow *", "osd": "allow *", "mgr": "allow *"}),
                ("osd.0", {"mon": "allow profile osd", "osd": "allow *"})]
    entities += [(f"client.rgw.{g}", {"mon": "allow rw", "osd": "allow rwx"}) for g in GATEWAYS]
    with open(os.open(keyring, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        for name, caps in entities:
            f.write(f"[{name}]\n\tkey = {cephx_key()}\n")
            f.writelines(f'\tcaps {k} = "{v}"\n' for k, v in caps.items())
    # The TLS certificate of the gateway, for tests of pinned and untrusted certificates.
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-days", "3", "-subj", "/CN=ferrilo-test-gateway", "-keyout", f"{folder}/tls.key",
        "-out", f"{folder}/tls.crt")
    with open(f"{folder}/tls.pem", "w") as pem:
        pem.write(open(f"{folder}/tls.crt").read() + open(f"{folder}/tls.key").read())
    fingerprint = run("openssl", "x509", "-in", f"{folder}/tls.crt", "-noout", "-fingerprint",
                      "-sha256").strip().split("=", 1)[1]

    fsid = [l.split("=")[1].strip() for l in open(conf) if l.startswith("fsid")][0]
    monmap = os.path.join(folder, "monmap")
    run("monmaptool", "--create", "--fsid", fsid, "--addv", "a", f"[v2:127.0.0.1:{mon_port}]", monmap)
    run("ceph-mon", "-c", conf, "--mkfs", "-i", "a", "--monmap", monmap, "--keyring", keyring)
    spawn(folder, "mon.a", ["ceph-mon", "-f", "-c", conf, "-i", "a"])

    osd_uuid = str(uuid.uuid4())
    run("ceph", "-c", conf, "--connect-timeout", "30", "osd", "new", osd_uuid, "0")
    run("ceph-osd", "-c", conf, "-i", "0", "--mkfs", "--osd-uuid", osd_uuid)
    spawn(folder, "osd.0", ["ceph-osd", "-f", "-c", conf, "-i", "0"])
    spawn(folder, "rgw.a", ["radosgw", "-f", "-c", conf, "-n", "client.rgw.a"])
    wait_http(http_port, 120)

    access = "FERRILO" + secrets.token_hex(6).upper()
    secret = secrets.token_urlsafe(30)
    run("radosgw-admin", "-c", conf, "-n", "client.admin", "user", "create", "--uid", "ferrilo",
        "--display-name", "Ferrilo tests", "--access-key", access, "--secret-key", secret)
    # The first signed request is answered once the new user is seen by the gateway.
    lines = [f"S3_HOST=127.0.0.1", f"S3_PORT={http_port}", f"S3_TLS_PORT={tls_port}",
             f"S3_ACCESS_KEY={access}", f"S3_SECRET_KEY={secret}", f"S3_TLS_FINGERPRINT={fingerprint}",
             f"S3_START_SECONDS={time.monotonic() - began:.1f}"]
    env = os.path.join(folder, "gateway.env")
    with open(os.open(env, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


def gateway_start(folder, name):
    folder = os.path.abspath(folder)
    if name not in GATEWAYS[1:]:
        raise SystemExit(f"gateway names: {', '.join(GATEWAYS[1:])}")
    conf = os.path.join(folder, "ceph.conf")
    text = open(conf).read()
    marker = f"[client.rgw.{name}]"
    if marker in text:
        section = text[text.index(marker):]
        port = int(section.split("endpoint=127.0.0.1:", 1)[1].split()[0])
    else:
        port = free_ports(1)[0]
        with open(conf, "a") as f:
            f.write(gateway_section(folder, name, port))
    spawn(folder, f"rgw.{name}", ["radosgw", "-f", "-c", conf, "-n", f"client.rgw.{name}"])
    wait_http(port, 120)
    print(port)


def gateway_kill(folder, name):
    folder = os.path.abspath(folder)
    for _, pid in pids_of(folder, f"rgw.{name}"):
        if ours(folder, pid):
            os.kill(pid, signal.SIGKILL)


def stop(folder):
    folder = os.path.abspath(folder)
    if not os.path.exists(os.path.join(folder, "ceph.conf")):
        return
    # Gateways first (they hang on to the OSD), then the OSD, then the monitor.
    pairs = pids_of(folder)
    for name, pid in sorted(pairs, key=lambda p: 0 if p[0].startswith("rgw") else 1 if p[0] == "osd.0" else 2):
        end(folder, pid, 2 if name.startswith("rgw") else 5)
    subprocess.run(["rm", "-rf", "--one-file-system", folder], check=False)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    command, folder = sys.argv[1], sys.argv[2]
    if command == "start":
        store_mib = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "--store-mib" else 2048
        try:
            start(folder, store_mib)
        except BaseException:
            stop(folder)
            raise
    elif command == "gateway-start":
        gateway_start(folder, sys.argv[3])
    elif command == "gateway-kill":
        gateway_kill(folder, sys.argv[3])
    elif command == "stop":
        stop(folder)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
