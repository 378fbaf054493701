#!/usr/bin/python3
"""Uploads to an S3 gateway: Ferrilo's S3 client (bench/s3put_bench) against `rclone copy`.

Starts a one-node Ceph cluster with its gateway (tests/support/s3gateway.py) in the bench folder,
uploads a 1 GiB file and a tree of 10,000 small files with each tool in turn (A B A B ...), and
writes bench/RESULTS-s3.md. rclone is configured through RCLONE_CONFIG_* environment variables; no
config file is written and no key appears in a process argument.

    bench/s3.sh [--runs N]
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.environ.get("FERRILO_BENCH_DIR", "/tmp/ferrilo-bench")
SCRIPT = os.path.join(ROOT, "tests", "support", "s3gateway.py")
PUT = os.path.join(ROOT, "build", "bench", "s3put_bench")
IN_FLIGHT = 4  # files at once for trees, parts at once for a large file, on both sides


def corpus_large():
    path = os.path.join(BENCH, "s3", "large.bin")
    if not os.path.exists(path) or os.path.getsize(path) != 1 << 30:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            rng = random.Random(1)
            block = rng.randbytes(1 << 20)
            for i in range(1024):  # mixed: a fresh random MiB every 8, the rest repeated
                f.write(rng.randbytes(1 << 20) if i % 8 == 0 else block)
    return path


def corpus_tree():
    root = os.path.join(BENCH, "s3", "tree10k")
    marker = os.path.join(BENCH, "s3", "tree10k.done")
    if not os.path.exists(marker):
        subprocess.run(["rm", "-rf", root], check=True)
        rng = random.Random(2)
        for i in range(10000):
            folder = os.path.join(root, f"d{i // 100:03d}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"f{i:05d}.txt"), "wb") as f:
                f.write(rng.randbytes(rng.randint(100, 30000)))
        open(marker, "w").close()
    return root


def timed(args, env):
    """Wall seconds, CPU seconds (user + system) and peak resident MiB of one run."""
    out = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M"] + args, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, check=False)
    last = out.stderr.decode().strip().splitlines()[-1].split()
    if out.returncode != 0:
        raise SystemExit(f"failed: {' '.join(args)}\n{out.stderr.decode()}")
    return float(last[0]), float(last[1]) + float(last[2]), int(last[3]) / 1024


def load():
    return open("/proc/loadavg").read().split()[0]


def purge(env, folder, prefix):
    """Removes what a run sent under prefix of the bench bucket, and lets the memory store free it."""
    subprocess.run(["rclone", "purge", f"gw:bench/{prefix}"], env=env, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["radosgw-admin", "-c", os.path.join(folder, "ceph.conf"), "-n", "client.admin",
                    "gc", "process", "--include-all"], check=True, stdout=subprocess.DEVNULL)


def alternate(name, ferrilo, rclone, runs, env, folder, timer=timed):
    """One scenario: the sides in turn (A B A B ...), the first run of each a warm-up that is not
    counted; ferrilo(n) and rclone(n) are the commands of run n, which sends under <side>n. What a
    run sent is removed after it, outside the time. Returns each side's (wall, CPU, peak MiB, load)."""
    results = {"Ferrilo": [], "rclone": []}
    for run in range(runs + 1):
        for side, command in (("Ferrilo", ferrilo), ("rclone", rclone)):
            before = load()
            measured = tuple(timer(command(run), env)[:3])
            if run > 0:
                results[side].append(measured + (before,))
            purge(env, folder, f"{side.lower()}{run}")
    print(name, {k: [r[0] for r in v] for k, v in results.items()}, file=sys.stderr, flush=True)
    return results


def write_results(lines, rows, file_name):
    """Writes bench/file_name: the heading lines, then a row per scenario and every run's wall time."""
    lines = lines + [
        "",
        "| scenario | Ferrilo median s | rclone median s | Ferrilo / rclone | Ferrilo CPU s | rclone CPU s "
        "| Ferrilo peak MiB | rclone peak MiB | load |",
        "|---|---|---|---|---|---|---|---|---|",
    ]
    for name, results in rows:
        f, r = results["Ferrilo"], results["rclone"]
        fw, rw = statistics.median(x[0] for x in f), statistics.median(x[0] for x in r)
        loads = sorted(float(x[3]) for x in f + r)
        lines.append(
            f"| {name} | {fw:.2f} | {rw:.2f} | {fw / rw:.2f} | {statistics.median(x[1] for x in f):.2f} "
            f"| {statistics.median(x[1] for x in r):.2f} | {max(x[2] for x in f):.0f} | {max(x[2] for x in r):.0f} "
            f"| {loads[0]:.1f}-{loads[-1]:.1f} |")
    lines += ["", "Every run, wall seconds: " + "; ".join(
        f"{name}: Ferrilo {[round(x[0], 2) for x in res['Ferrilo']]}, rclone {[round(x[0], 2) for x in res['rclone']]}"
        for name, res in rows), ""]
    with open(os.path.join(ROOT, "bench", file_name), "w") as f:
        f.write("\n".join(lines))
    print("\n".join(lines))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()

    large, tree = corpus_large(), corpus_tree()
    folder = os.path.join(BENCH, "s3", "gateway")
    started = time.monotonic()
    info = subprocess.run(["/usr/bin/python3", SCRIPT, "start", folder, "--store-mib", "8192"], check=True,
                          stdout=subprocess.PIPE).stdout.decode()
    gateway = dict(line.split("=", 1) for line in info.split())
    try:
        # A CA bundle named for the AWS tools makes rclone refuse its plain-HTTP transport.
        env = {k: v for k, v in os.environ.items() if k != "AWS_CA_BUNDLE"}
        env.update({
            "S3_HOST": gateway["S3_HOST"], "S3_PORT": gateway["S3_PORT"], "S3_BUCKET": "bench",
            "AWS_ACCESS_KEY_ID": gateway["S3_ACCESS_KEY"], "AWS_SECRET_ACCESS_KEY": gateway["S3_SECRET_KEY"],
            "RCLONE_CONFIG_GW_TYPE": "s3", "RCLONE_CONFIG_GW_PROVIDER": "Ceph",
            "RCLONE_CONFIG_GW_ENDPOINT": f"http://{gateway['S3_HOST']}:{gateway['S3_PORT']}",
            "RCLONE_CONFIG_GW_ACCESS_KEY_ID": gateway["S3_ACCESS_KEY"],
            "RCLONE_CONFIG_GW_SECRET_ACCESS_KEY": gateway["S3_SECRET_KEY"],
            "RCLONE_CONFIG_GW_REGION": "us-east-1",
        })
        subprocess.run(["rclone", "mkdir", "gw:bench"], env=env, check=True)
        scenarios = [
            ("1 GiB file", large,
             lambda n: [PUT, large, f"ferrilo{n}", str(IN_FLIGHT)],
             lambda n: ["rclone", "copy", large, f"gw:bench/rclone{n}", "--s3-upload-concurrency", str(IN_FLIGHT)]),
            ("10,000 small files", tree,
             lambda n: [PUT, tree, f"ferrilo{n}", str(IN_FLIGHT)],
             lambda n: ["rclone", "copy", tree, f"gw:bench/rclone{n}", "--transfers", str(IN_FLIGHT)]),
        ]
        rows = [(name, alternate(name, ferrilo, rclone, options.runs, env, folder))
                for name, _, ferrilo, rclone in scenarios]
    finally:
        subprocess.run(["/usr/bin/python3", SCRIPT, "stop", folder], check=False)

    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE).stdout.decode().strip()
    rclone_version = subprocess.run(["rclone", "version"], stdout=subprocess.PIPE).stdout.decode().splitlines()[0]
    lines = [
        "# S3 upload benchmark",
        "",
        "Written by `bench/s3.sh`; every number below is from the run it describes.",
        "",
        f"- Date: {time.strftime('%Y-%m-%d %H:%M')} (local time); Ferrilo commit {commit}, RelWithDebInfo",
        f"- Peer: {rclone_version}, `rclone copy` with its defaults but for the number in flight",
        f"- Store: a one-node Ceph 16 cluster (memstore OSD) with its gateway on 127.0.0.1, plain HTTP, "
        f"on the same machine (its CPU time is not in the columns)",
        f"- Requests in flight: {IN_FLIGHT} on both sides. 1 GiB file: Ferrilo sends parts of 8 MiB, {IN_FLIGHT} at "
        f"once; rclone parts of 5 MiB (its default chunk size), `--s3-upload-concurrency {IN_FLIGHT}`. Tree: "
        f"{IN_FLIGHT} files at once on both sides (`--transfers {IN_FLIGHT}`, rclone's default); rclone also lists "
        f"the destination to compare with it, and HEADs uploaded objects to check them (`--s3-no-head` is off by default).",
        f"- Runs: one warm-up of each side, then {options.runs} counted runs per side, alternating; objects "
        f"deleted after each run, outside the time",
        f"- Load average (1 min) around the runs is in the last column: the machine is shared with other work, "
        f"so wall times are noisy; CPU seconds are the steadier figure",
    ]
    write_results(lines, rows, "RESULTS-s3.md")


if __name__ == "__main__":
    main()
