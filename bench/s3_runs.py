#!/usr/bin/python3
"""Whole runs of sets into an S3 gateway: `ferrilo -set=NAME` against `rclone copy`.

Starts a one-node Ceph cluster with its gateway (tests/support/s3gateway.py) in the bench folder and
backs up, with the real program and a set file of an s3:// target (Copy, one object per file):
a 1 GiB file, a tree of 10,000 small files, and a tree of 100,000 small files, the last twice
(the second run with Newer, so each object's time is read and nothing is sent; rclone's second copy
lists the bucket and compares). Each side in turn (A B A B ...); writes bench/RESULTS-s3-runs.md.
Keys reach both tools through the environment only.

    bench/s3.sh --runs-of-sets [--runs N] [--skip-100k] [--many N] [--skip-large]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from s3_bench import BENCH, ROOT, SCRIPT, alternate, corpus_large, corpus_tree, load, purge, write_results  # noqa: E402

PROGRAM = os.path.join(ROOT, "build", "ferrilo")
RCLONE_TRANSFERS = 4


def corpus_tree100k(count=100000):
    name = "tree100k" if count == 100000 else f"tree{count}"
    root = os.path.join(BENCH, "s3", name)
    marker = os.path.join(BENCH, "s3", name + ".done")
    if not os.path.exists(marker):
        subprocess.run(["rm", "-rf", root], check=True)
        for i in range(count):
            folder = os.path.join(root, f"d{i // 1000:03d}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"f{i:06d}.txt"), "wb") as f:
                f.write(os.urandom(200 + i % 1800))
        open(marker, "w").close()
    return root


def timed(args, env):
    """Wall seconds, CPU seconds and peak resident MiB of one run; its output's last lines on failure."""
    out = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M"] + args, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=False)
    last = out.stderr.decode(errors="replace").strip().splitlines()[-1].split()
    if out.returncode != 0:
        tail = "\n".join(out.stdout.decode(errors="replace").splitlines()[-15:])
        raise SystemExit(f"failed: {' '.join(args)}\n{tail}\n{out.stderr.decode(errors='replace')[-2000:]}")
    return float(last[0]), float(last[1]) + float(last[2]), int(last[3]) / 1024, out.stdout.decode(errors="replace")


def write_set(folder, name, item, target, newer=False):
    text = (f"[setoptions]\nname={name}\nsize=0\ntype=0\nnewer={1 if newer else 0}\nlastrun=1 Jan 1990\n"
            f"targetpath={target}\ntargettype=1\nfulltargetpath=0\nusetemp=1\ncompress=0\ntimestamp=0\n"
            f"verify=0\nftptls=0\nencrypt=0\ns3http=1\n[path0]\npath={item}\nsize=0\n")
    with open(os.path.join(folder, name + ".ini"), "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--skip-100k", action="store_true")
    parser.add_argument("--many", type=int, default=100000, help="files of the tree run twice (default 100,000)")
    parser.add_argument("--skip-large", action="store_true", help="leave out the 1 GiB file")
    options = parser.parse_args()

    large, tree = corpus_large(), corpus_tree()
    tree100k = None if options.skip_100k else corpus_tree100k(options.many)
    many = f"{options.many:,} small files"
    # A portable installation of the program: sets and settings beside it.
    program_folder = os.path.join(BENCH, "s3", "program")
    shutil.rmtree(program_folder, ignore_errors=True)
    os.makedirs(os.path.join(program_folder, "temp"))
    shutil.copy(PROGRAM, os.path.join(program_folder, "ferrilo"))
    with open(os.path.join(program_folder, "ferrilo.ini"), "w") as f:
        f.write(f"[options]\ntemppath={os.path.join(program_folder, 'temp')}\n")
    program = os.path.join(program_folder, "ferrilo")

    folder = os.path.join(BENCH, "s3", "gateway-runs")
    info = subprocess.run(["/usr/bin/python3", SCRIPT, "start", folder, "--store-mib", "8192"], check=True,
                          stdout=subprocess.PIPE).stdout.decode()
    gateway = dict(line.split("=", 1) for line in info.split())
    endpoint = f"{gateway['S3_HOST']}:{gateway['S3_PORT']}"
    rows = []
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("AWS_CA_BUNDLE", "DISPLAY")}
        env.update({
            "QT_QPA_PLATFORM": "offscreen",
            "AWS_ACCESS_KEY_ID": gateway["S3_ACCESS_KEY"], "AWS_SECRET_ACCESS_KEY": gateway["S3_SECRET_KEY"],
            "RCLONE_CONFIG_GW_TYPE": "s3", "RCLONE_CONFIG_GW_PROVIDER": "Ceph",
            "RCLONE_CONFIG_GW_ENDPOINT": f"http://{endpoint}",
            "RCLONE_CONFIG_GW_ACCESS_KEY_ID": gateway["S3_ACCESS_KEY"],
            "RCLONE_CONFIG_GW_SECRET_ACCESS_KEY": gateway["S3_SECRET_KEY"],
            "RCLONE_CONFIG_GW_REGION": "us-east-1",
        })
        subprocess.run(["rclone", "mkdir", "gw:bench"], env=env, check=True)

        def ferrilo(name, item, prefix, newer=False):
            write_set(program_folder, name, item, f"s3://{endpoint}/bench/{prefix}", newer)
            return [program, f"-set={name}"]

        def rclone(item, prefix):
            # rclone copies a folder's content; the item's own name goes into the destination.
            source, dest = (item, f"gw:bench/{prefix}/{os.path.basename(item)}")
            return ["rclone", "copy", source, dest, "--transfers", str(RCLONE_TRANSFERS),
                    "--s3-upload-concurrency", "4"]

        scenarios = [("1 GiB file", large, options.runs), ("10,000 small files", tree, options.runs)]
        if options.skip_large:
            scenarios = scenarios[1:]
        for name, item, runs in scenarios:
            rows.append((name, alternate(name, lambda n, item=item: ferrilo("Bench", item, f"ferrilo{n}"),
                                         lambda n, item=item: rclone(item, f"rclone{n}"), runs, env, folder, timed)))

        if tree100k:
            # Once each: the first run sends everything, the second finds every object current.
            results = {"first": {"Ferrilo": [], "rclone": []}, "second": {"Ferrilo": [], "rclone": []}}
            for side in ("Ferrilo", "rclone"):
                prefix = f"{side.lower()}100k"
                for run, newer in (("first", False), ("second", True)):
                    command = ferrilo("Many", tree100k, prefix, newer) if side == "Ferrilo" else rclone(tree100k, prefix)
                    before = load()
                    measured = timed(command, env)
                    results[run][side].append(measured[:3] + (before,))
                    if side == "Ferrilo" and run == "second":
                        sent = [line for line in measured[3].splitlines() if line.startswith("Many: /")]
                        print(f"second Ferrilo run sent {len(sent)} files", file=sys.stderr)
                    print(side, run, measured[:3], file=sys.stderr, flush=True)
                purge(env, folder, prefix)
            rows.append((f"{many}, first run", results["first"]))
            rows.append((f"{many}, second run (nothing changed)", results["second"]))
    finally:
        subprocess.run(["/usr/bin/python3", SCRIPT, "stop", folder], check=False)

    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE).stdout.decode().strip()
    rclone_version = subprocess.run(["rclone", "version"], stdout=subprocess.PIPE).stdout.decode().splitlines()[0]
    lines = [
        "# S3 whole-run benchmark",
        "",
        "Written by `bench/s3.sh --runs-of-sets`; every number below is from the run it describes.",
        "",
        f"- Date: {time.strftime('%Y-%m-%d %H:%M')} (local time); Ferrilo commit {commit}, RelWithDebInfo",
        f"- Ferrilo: the real program, `ferrilo -set=NAME` on a set of an s3:// target (Copy, one object per "
        f"file, RelPath), keys from the environment",
        f"- Peer: {rclone_version}, `rclone copy --transfers {RCLONE_TRANSFERS} --s3-upload-concurrency 4`",
        "- Store: a one-node Ceph 16 cluster (memstore OSD) with its gateway on 127.0.0.1, plain HTTP, on the "
        "same machine (its CPU time is not in the columns)",
        "- Requests in flight: a 1 GiB file goes as a multipart upload with 4 parts of 8 MiB at once (rclone: "
        f"4 parts of 5 MiB). Small files: Ferrilo {os.environ.get('FERRILO_UPLOADS', '8')} files at once, each "
        f"on a connection of its own, lines still in walk order; rclone {RCLONE_TRANSFERS} files at once, and "
        "lists the destination first. A second run with Newer asks the store for each object's time (one HEAD "
        f"per file, {os.environ.get('FERRILO_UPLOADS', '8')} at once); rclone's second copy lists the bucket "
        "(1,000 keys a page) and compares sizes and times",
        f"- Runs: 1 GiB and 10,000 files: a warm-up of each side, then {options.runs} counted runs per side, "
        f"alternating; {options.many:,} files: one run of each kind per side; objects deleted after each, outside the time",
        "- Load average (1 min) before each run is in the last column: the machine is shared with other work "
        "(other builds and tests ran at the same time), so wall times are noisy; CPU seconds are steadier",
    ]
    write_results(lines, rows, "RESULTS-s3-runs.md")


if __name__ == "__main__":
    main()
