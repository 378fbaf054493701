#!/usr/bin/python3
"""One large file uploaded (and downloaded) over SFTP on loopback: Ferrilo's SftpClient
(build/bench/sftp_bench) against OpenSSH's own `sftp -b`, both to the same sshd.

Starts a private sshd on a free port of 127.0.0.1 (its own host key and an authorized key made by
ssh-keygen, internal-sftp starting in a scratch folder), makes a file of --mib MiB of mixed data,
then runs the two sides in turn (A B A B ...) after a warm-up run of each, each as a whole process.
Prints the median wall times, their ratio, the CPU time of each client (its process and children)
and of the server's session processes, and the load of the machine while the runs went on.
Started by bench/sftp.sh, which builds sftp_bench first.
"""

import argparse
import hashlib
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
MIB = 1024 * 1024


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_sshd(work):
    for name in ("host_key", "client_key"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(work / name)], check=True)
    shutil.copy(work / "client_key.pub", work / "authorized_keys")
    home = work / "home"
    home.mkdir()
    port = free_port()
    config = work / "sshd_config"
    config.write_text(f"""Port {port}
ListenAddress 127.0.0.1
HostKey {work}/host_key
PidFile none
AuthorizedKeysFile {work}/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp -d {home}
""")
    if os.geteuid() == 0:
        os.makedirs("/run/sshd", exist_ok=True)
    log = open(work / "sshd.log", "w")
    sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", str(config)], stderr=log)
    deadline = time.time() + 20
    while "Server listening" not in (work / "sshd.log").read_text():
        if sshd.poll() is not None or time.time() > deadline:
            sys.exit("sshd did not start: " + (work / "sshd.log").read_text())
        time.sleep(0.05)
    ssh_folder = work / "ssh"
    ssh_folder.mkdir()
    host_line = (work / "host_key.pub").read_text().split()[:2]
    (ssh_folder / "known_hosts").write_text(f"[127.0.0.1]:{port} {' '.join(host_line)}\n")
    return sshd, port, home, ssh_folder


def make_file(path, mib):
    """Shared libraries, C headers and random bytes in turn: data like a backup's."""
    libs = b"".join(p.read_bytes() for p in sorted(Path("/usr/lib/x86_64-linux-gnu").glob("*.so*"))
                    if p.is_file() and not p.is_symlink())[:4 * MIB]
    headers = b"".join(p.read_bytes() for p in sorted(Path("/usr/include").glob("*.h")))[:4 * MIB]
    with open(path, "wb") as out:
        written = 0
        while written < mib * MIB:
            for piece in (libs, headers, os.urandom(MIB)):
                piece = piece[:mib * MIB - written]
                out.write(piece)
                written += len(piece)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        while block := file.read(4 * MIB):
            digest.update(block)
    return digest.hexdigest()


def children_cpu():
    usage = os.times()
    return usage.children_user + usage.children_system


def server_cpu(pid):
    """CPU seconds of the sshd's finished session processes (cutime + cstime of the listener)."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")


def busy_share(seconds_fn):
    """Runs seconds_fn, returns its result and the share of all CPUs that was busy meanwhile."""
    def snapshot():
        values = [int(v) for v in Path("/proc/stat").read_text().split("\n")[0].split()[1:]]
        return sum(values), values[3] + values[4]
    total0, idle0 = snapshot()
    result = seconds_fn()
    total1, idle1 = snapshot()
    busy = 1 - (idle1 - idle0) / max(1, total1 - total0)
    return result, busy


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mib", type=int, default=1024, help="size of the file (default 1024)")
    parser.add_argument("--runs", type=int, default=3, help="counted runs of each side (default 3)")
    parser.add_argument("--dir", default=os.environ.get("FERRILO_BENCH_DIR", "/tmp/ferrilo-bench"),
                        help="where the scratch folder goes")
    args = parser.parse_args()
    bench = REPO / "build" / "bench" / "sftp_bench"
    Path(args.dir).mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="sftp-", dir=args.dir))
    sshd, port, home, ssh_folder = start_sshd(work)
    try:
        source = work / "source.bin"
        make_file(source, args.mib)
        digest = sha256(source)
        batch = work / "batch"
        batch.write_text(f"put {source} peer.bin\n")
        sides = {
            "Ferrilo": [str(bench), "put", "127.0.0.1", str(port), str(work / "client_key"), str(ssh_folder),
                        str(source), "ferrilo.bin"],
            "sftp -b": ["sftp", "-q", "-b", str(batch), "-P", str(port), "-i", str(work / "client_key"),
                        "-o", f"UserKnownHostsFile={ssh_folder}/known_hosts", "-o", "BatchMode=yes",
                        "-o", "StrictHostKeyChecking=yes", "127.0.0.1"],
        }
        results = {name: [] for name in sides}
        loads = []
        for round_ in range(args.runs + 1):
            for name, command in sides.items():
                target = home / ("ferrilo.bin" if name == "Ferrilo" else "peer.bin")
                if target.exists():
                    target.unlink()
                subprocess.run(["sync"], check=True)
                cpu0, server0 = children_cpu(), server_cpu(sshd.pid)

                def run():
                    start = time.perf_counter()
                    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
                    return time.perf_counter() - start
                wall, busy = busy_share(run)
                time.sleep(0.2)  # the session processes are reaped by sshd
                cpu, server = children_cpu() - cpu0, server_cpu(sshd.pid) - server0
                if target.stat().st_size != source.stat().st_size or (
                        sha256(target) != digest):
                    sys.exit(f"{name} did not upload the file whole")
                if round_ > 0:
                    results[name].append((wall, cpu, server))
                    loads.append(busy)
                print(f"{'warm-up' if round_ == 0 else 'run'} {name}: {wall:.2f} s wall, client CPU {cpu:.2f} s, "
                      f"server CPU {server:.2f} s, CPUs busy {busy:.0%}", flush=True)
        print()
        print(f"{args.mib} MiB upload on loopback, {args.runs} runs each, median; load average "
              f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs, CPUs busy {statistics.median(loads):.0%} during the runs")
        print("| side | wall s | MiB/s | client CPU s | server CPU s |")
        print("|---|---|---|---|---|")
        med = {}
        for name, rows in results.items():
            wall = statistics.median(r[0] for r in rows)
            med[name] = wall
            print(f"| {name} | {wall:.2f} | {args.mib / wall:.0f} | {statistics.median(r[1] for r in rows):.2f} | "
                  f"{statistics.median(r[2] for r in rows):.2f} |")
        print(f"\nFerrilo / sftp -b: {med['Ferrilo'] / med['sftp -b']:.2f} (target <= 1.2)")
    finally:
        sshd.kill()
        sshd.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
