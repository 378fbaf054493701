#!/usr/bin/python3
"""A tree of 10,000 small files backed up over SFTP on loopback: `ferrilo -set=` (Copy, Multi,
RelPath, to an sftp:// target) against `rclone copy` to an sftp remote and `rsync -a -e ssh`, all
three to the same private sshd.

The tree is made of files the other benchmarks do not use (Python's library, /usr/share), at most
64 KiB each. Each side's target is emptied before each run, outside the time; one warm-up run of
each, then --runs counted runs, the sides in turn; every run is checked against the tree (names and
bytes). Prints the median wall times, the ratios, peak memory and the load of the machine.
Started by bench/sftp.sh, which builds ferrilo first.
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from sftp_bench import busy_share, start_sshd  # noqa: E402

REPO = Path(__file__).resolve().parent.parent
FILES = 10_000
MOST = 64 * 1024


def make_tree(root, tops=None):
    """10,000 regular files of at most 64 KiB from tops (Python's library and /usr/share unless
    given), their folders kept."""
    picked = []
    for top in tops or sorted(Path("/usr/lib").glob("python3*")) + [Path("/usr/share")]:
        for folder, dirs, names in os.walk(top):
            dirs.sort()
            for name in sorted(names):
                path = Path(folder) / name
                if path.is_symlink() or not path.is_file():
                    continue
                try:
                    size = path.stat().st_size
                    if size > MOST or not os.access(path, os.R_OK):
                        continue
                except OSError:
                    continue
                picked.append(path)
                if len(picked) == FILES:
                    break
            if len(picked) == FILES:
                break
        if len(picked) == FILES:
            break
    if len(picked) < FILES:
        sys.exit(f"only {len(picked)} small files found")
    for path in picked:
        dest = root / path.relative_to("/")
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(path, dest)
    return sum(p.stat().st_size for p in picked)


def tree_difference(src, dest):
    """What dest lacks, has more, or holds otherwise than src (names and bytes); empty when the same."""
    def files(root):
        return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file() or p.is_symlink())
    names, there = files(src), files(dest)
    if names != there:
        return (f"missing {sorted(set(names) - set(there))[:5]}, more {sorted(set(there) - set(names))[:5]}")
    match, mismatch, errors = filecmp.cmpfiles(src, dest, names, shallow=False)
    return f"differing {mismatch[:5]} {errors[:5]}" if mismatch or errors else ""


def peak_kib(path):
    for line in path.read_text().splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=3, help="counted runs of each side (default 3)")
    parser.add_argument("--dir", default=os.environ.get("FERRILO_BENCH_DIR", "/tmp/ferrilo-bench"),
                        help="where the scratch folder goes")
    parser.add_argument("--from", dest="tops", nargs="+", type=Path,
                        help="folders to take the files from, in turn (default: Python's library, /usr/share); "
                             "e.g. /usr/include /usr/lib/x86_64-linux-gnu for a second tree")
    args = parser.parse_args()
    ferrilo = REPO / "build" / "ferrilo"
    if not os.access(ferrilo, os.X_OK):
        sys.exit(f"{ferrilo} is missing: build first (bench/sftp.sh does)")
    Path(args.dir).mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="sftptree-", dir=args.dir))
    sshd, port, home, ssh_folder = start_sshd(work)
    try:
        src = work / "src"
        total = make_tree(src, args.tops)
        user = subprocess.run(["id", "-un"], capture_output=True, text=True, check=True).stdout.strip()
        key = work / "client_key"
        known = ssh_folder / "known_hosts"

        # Ferrilo: a program folder of its own, a home whose ~/.ssh holds the key and known_hosts,
        # and no agent, so the key file is what logs in.
        prog = work / "prog"
        prog.mkdir()
        shutil.copy2(ferrilo, prog / "ferrilo")
        fhome = work / "fhome"
        (fhome / ".ssh").mkdir(parents=True)
        shutil.copy2(key, fhome / ".ssh" / "id_ed25519")
        shutil.copy2(work / "client_key.pub", fhome / ".ssh" / "id_ed25519.pub")
        shutil.copy2(known, fhome / ".ssh" / "known_hosts")
        (prog / "BenchSftp.ini").write_text("\n".join([
            "[setoptions]", "name=BenchSftp", "size=0", "type=0", "newer=0",
            f"targetpath=sftp://{user}@127.0.0.1:{port}/{home}/ferrilo",
            "targettype=1", "fulltargetpath=0", "usetemp=0", "compress=0", "timestamp=0",
            "[path0]", f"path={src}", "size=0"]) + "\n")
        env = dict(os.environ, HOME=str(fhome), QT_QPA_PLATFORM="offscreen")
        env.pop("SSH_AUTH_SOCK", None)

        # rclone: the remote from the environment, no config file. Its hash check runs md5sum on the
        # server through a shell for every file (a first try with it had not copied the tree after
        # 12 minutes); Ferrilo does not read its uploads back unless "Verify after backup" is set,
        # so the check is left out on both sides.
        rclone_env = dict(os.environ, RCLONE_CONFIG=str(work / "rclone.conf"), RCLONE_CONFIG_BENCH_TYPE="sftp",
                          RCLONE_CONFIG_BENCH_HOST="127.0.0.1", RCLONE_CONFIG_BENCH_PORT=str(port),
                          RCLONE_CONFIG_BENCH_USER=user, RCLONE_CONFIG_BENCH_KEY_FILE=str(key),
                          RCLONE_CONFIG_BENCH_KNOWN_HOSTS_FILE=str(known),
                          RCLONE_CONFIG_BENCH_DISABLE_HASHCHECK="true")
        rclone_env.pop("SSH_AUTH_SOCK", None)
        ssh = (f"ssh -p {port} -i {key} -o UserKnownHostsFile={known} -o BatchMode=yes "
               f"-o StrictHostKeyChecking=yes -o IdentitiesOnly=yes")

        # (command, environment, where it puts the tree)
        sides = {
            "Ferrilo": ([str(prog / "ferrilo"), "-set=BenchSftp"], env, home / "ferrilo"),
            "rclone copy": (["rclone", "copy", str(src), f"bench:{home}/rclone"], rclone_env, home / "rclone"),
            "rsync -a -e ssh": (["rsync", "-a", "-e", ssh, f"{src}/", f"{user}@127.0.0.1:{home}/rsync/"],
                                dict(os.environ), home / "rsync"),
        }
        results = {name: [] for name in sides}
        loads = []
        for round_ in range(args.runs + 1):
            for name, (command, side_env, target) in sides.items():
                shutil.rmtree(target, ignore_errors=True)
                subprocess.run(["sync"], check=True)
                timing = work / "time.txt"
                out = work / "out.txt"

                def run():
                    start = time.perf_counter()
                    with open(out, "w") as stdout:
                        done = subprocess.run(["/usr/bin/time", "-v", "-o", str(timing), *command], env=side_env,
                                              stdout=stdout, stderr=subprocess.STDOUT)
                    return time.perf_counter() - start, done.returncode
                (wall, code), busy = busy_share(run)
                # Ferrilo copies with RelPath: <target>/<set name>/<item's last folder>/...
                copied = target / "BenchSftp" / src.name if name == "Ferrilo" else target
                difference = tree_difference(src, copied) if copied.is_dir() else "nothing copied"
                if code != 0 or difference:
                    sys.exit(f"{name} did not copy the tree (exit {code}): {difference}\n"
                             + "\n".join(out.read_text().splitlines()[-20:]))
                if round_ > 0:
                    results[name].append((wall, peak_kib(timing)))
                    loads.append((busy, os.getloadavg()[0]))
                print(f"{'warm-up' if round_ == 0 else 'run'} {name}: {wall:.2f} s, peak "
                      f"{peak_kib(timing) / 1024:.0f} MiB, CPUs busy {busy:.0%}", flush=True)
        print()
        print(f"{FILES} files from {', '.join(map(str, args.tops)) if args.tops else 'Python and /usr/share'}, "
              f"{total / 1024 / 1024:.0f} MiB, loopback sshd, {args.runs} runs each, median; "
              f"load average {statistics.median(l[1] for l in loads):.1f} on {os.cpu_count()} CPUs, "
              f"CPUs busy {statistics.median(l[0] for l in loads):.0%} during the runs")
        print("| side | wall s | single runs | peak MiB |")
        print("|---|---|---|---|")
        med = {}
        for name, rows in results.items():
            med[name] = statistics.median(r[0] for r in rows)
            print(f"| {name} | {med[name]:.2f} | {', '.join(f'{r[0]:.2f}' for r in rows)} | "
                  f"{max(r[1] for r in rows) / 1024:.0f} |")
        print(f"\nFerrilo / rclone copy: {med['Ferrilo'] / med['rclone copy']:.2f} (target <= 1.0)")
        print(f"Ferrilo / rsync -a -e ssh: {med['Ferrilo'] / med['rsync -a -e ssh']:.2f} (target <= 1.5)")
    finally:
        sshd.kill()
        sshd.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
