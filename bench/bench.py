#!/usr/bin/python3
"""Ferrilo against the tools users would pick instead: cp, rsync, Info-ZIP zip and unzip, find.

Builds the corpora under a bench folder outside the repository, runs every scenario as whole
processes (Ferrilo and its peer in turn, A B A B, after one warm-up run of each), and writes the
medians, their ratios and the peak memory to a Markdown file. Started by bench/run.sh, which builds
the programs first.
"""

import argparse
import datetime
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
CORPUS_VERSION = "2"
SCALE_FILES = (10_000, 100_000)
SCENARIOS = ("copy-rsync", "copy-cp", "newer", "zip-single", "zip-large", "zip-multi", "zip-encrypted",
             "zip-large-encrypted",
             "calcsize", "scale-copy", "scale-zip", "scale-calcsize", "verify", "restore", "scale-verify",
             "scale-restore")
LARGE_MIB = 1024
# The zip writer's piece size (src/zip/ZipPool.h): the memory bound of the zip scenarios is
# 64 MiB + 2 x piece x cores.
ZIP_PIECE_MIB = 2
BIG_FILES_MIB = (100, 150, 200)
LIB_DIR = Path("/usr/lib/x86_64-linux-gnu")
INCLUDE_DIR = Path("/usr/include")
MIB = 1024 * 1024


def log(text):
    print(text, flush=True)


def sh(*cmd, **kw):
    """Runs a command that must succeed (set-up and checks, never timed)."""
    return subprocess.run([str(c) for c in cmd], check=True, **kw)


def drop(path):
    if os.path.lexists(path):
        sh("rm", "-rf", path)


# ---------------------------------------------------------------------------------------------
# Corpora


def tree_stats(root):
    files = 0
    size = 0
    for folder, _dirs, names in os.walk(root):
        for name in names:
            files += 1
            size += os.lstat(os.path.join(folder, name)).st_size
    return files, size


def build_once(final, stamp_text, builder):
    """Builds a corpus folder under a temp name and renames it into place; a finished one whose
    stamp (a file beside it, so no tool sees it) matches is reused."""
    stamp = final.with_name(final.name + ".done")
    if final.is_dir() and stamp.is_file() and stamp.read_text() == stamp_text:
        return
    drop(stamp)
    drop(final)
    work = final.with_name(final.name + ".building")
    drop(work)
    work.mkdir(parents=True)
    builder(work)
    work.rename(final)
    stamp.write_text(stamp_text)


def shared_libraries():
    libs = sorted(p for p in LIB_DIR.glob("*.so*") if p.is_file() and not p.is_symlink())
    if not libs:
        sys.exit(f"no shared libraries found in {LIB_DIR}")
    return libs


def write_concatenation(path, libs, start, size):
    """Writes size bytes made of the libraries one after another, from libs[start] on, cycling."""
    left = size
    index = start
    with open(path, "wb") as out:
        while left > 0:
            data = libs[index % len(libs)].read_bytes()[:left]
            out.write(data)
            left -= len(data)
            index += 1


def build_main_corpus(src):
    """A copy of /usr/include and three large files made of the machine's shared libraries. Links
    and the folders they leave empty are left out, so every tool copies the same regular files."""
    def builder(work):
        sh("cp", "-a", INCLUDE_DIR, work / "include")
        sh("find", work / "include", "-type", "l", "-delete")
        sh("find", work / "include", "-type", "d", "-empty", "-delete")
        big = work / "big"
        big.mkdir()
        libs = shared_libraries()
        for n, mib in enumerate(BIG_FILES_MIB):
            write_concatenation(big / f"libs-{mib}M.bin", libs, n * len(libs) // len(BIG_FILES_MIB),
                                mib * MIB)
    build_once(src, f"main {CORPUS_VERSION} {BIG_FILES_MIB}\n", builder)


SHARE_DIR = Path("/usr/share")


def build_share_corpus(src):
    """A tree the other corpora do not draw on: a copy of /usr/share (tens of thousands of files of
    every size, about 1 GB here), links and other non-regular files left out, as in main."""
    def builder(work):
        sh("cp", "-a", SHARE_DIR, work / "share")
        sh("find", work / "share", "-type", "l", "-delete")
        sh("find", work / "share", "!", "-type", "f", "!", "-type", "d", "-delete")
        sh("find", work / "share", "-type", "d", "-empty", "-delete")
    build_once(src, f"share {CORPUS_VERSION}\n", builder)


def build_large_corpus(include_copy, src):
    """One file of LARGE_MIB MiB of mixed data: in turn 4 MiB of shared libraries, 4 MiB of C
    headers and 1 MiB of random bytes, so deflate meets code, text and data it cannot shrink."""
    def builder(work):
        libs = shared_libraries()
        headers = sorted(p for p in include_copy.rglob("*.h") if p.is_file())
        rng = __import__("random").Random(14)
        left = LARGE_MIB * MIB
        lib_i = head_i = 0
        with open(work / f"mixed-{LARGE_MIB}M.bin", "wb") as out:
            while left > 0:
                for kind, size in (("lib", 4 * MIB), ("text", 4 * MIB), ("random", MIB)):
                    size = min(size, left)
                    part = bytearray()
                    while len(part) < size:
                        if kind == "lib":
                            part += libs[lib_i % len(libs)].read_bytes()[: size - len(part)]
                            lib_i += 1
                        elif kind == "text":
                            part += headers[head_i % len(headers)].read_bytes()[: size - len(part)]
                            head_i += 1
                        else:
                            part += rng.randbytes(size - len(part))
                    out.write(part)
                    left -= size
                    if left == 0:
                        break
    build_once(src, f"large {CORPUS_VERSION} {LARGE_MIB}\n", builder)


def build_scale_corpora(include_copy, src10k, src100k):
    """10,000 files taken from the /usr/include copy (repeating it when it holds fewer), and ten
    copies of that tree: the same shapes and sizes, ten times the files."""
    def builder10k(work):
        files = sorted(str(p.relative_to(include_copy)) for p in include_copy.rglob("*") if p.is_file())
        for i in range(SCALE_FILES[0]):
            rel = files[i % len(files)]
            round_no = i // len(files)
            dest = work / ("include" if round_no == 0 else f"include{round_no}") / rel
            dest.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(include_copy / rel, dest)
    build_once(src10k, f"scale10k {CORPUS_VERSION}\n", builder10k)

    copies = SCALE_FILES[1] // SCALE_FILES[0]

    def builder100k(work):
        for n in range(copies):
            sh("cp", "-a", src10k, work / f"d{n}")
    build_once(src100k, f"scale100k {CORPUS_VERSION} {copies} copies\n", builder100k)


# ---------------------------------------------------------------------------------------------
# The program folder and its set files


def write_set_file(folder, name, item, target, *, compress, target_type, newer=0, extra=()):
    """A set file as the program writes it; no lastrun key, so the set starts at 1980-01-01."""
    lines = [
        "[setoptions]",
        f"name={name}",
        "size=0",
        "type=0",
        f"newer={newer}",
        f"targetpath={target}",
        f"targettype={target_type}",
        "fulltargetpath=0",
        "usetemp=0",
        f"compress={compress}",
        "timestamp=0",
        *extra,
        "[path0]",
        f"path={item}",
        "size=0",
    ]
    (folder / f"{name}.ini").write_text("\n".join(lines) + "\n")


def make_program_folder(build, prog):
    drop(prog)
    prog.mkdir(parents=True)
    ferrilo = build / "ferrilo"
    if not os.access(ferrilo, os.X_OK):
        sys.exit(f"{ferrilo} is missing: build first (bench/run.sh does)")
    shutil.copy2(ferrilo, prog / "ferrilo")
    if (build / "Doc").is_dir():
        shutil.copytree(build / "Doc", prog / "Doc")
    calc = build / "bench" / "calcsize_bench"
    if os.access(calc, os.X_OK):
        shutil.copy2(calc, prog / "calcsize_bench")


# ---------------------------------------------------------------------------------------------
# Timed runs


class Run:
    def __init__(self, wall, user, system, peak_kib, load, others):
        self.wall = wall
        self.user = user
        self.system = system
        self.peak_kib = peak_kib
        self.load = load
        self.others = others  # share of all CPUs that other processes used during the run

    @property
    def cpu(self):
        return self.user + self.system


def busy_cpu_seconds():
    """CPU time spent so far by everything on the machine (steal included: the host took it)."""
    fields = [int(v) for v in open("/proc/stat").readline().split()[1:]]
    user, nice, system, _idle, _iowait, irq, softirq, steal = fields[:8]
    return (user + nice + system + irq + softirq + steal) / os.sysconf("SC_CLK_TCK")


class Side:
    """One contender of a pair: its command, what to do before each run, how to check its output."""

    def __init__(self, label, cmd, cwd, prepare=None, check=None, show=None):
        self.label = label
        self.cmd = [str(c) for c in cmd]
        self.cwd = cwd
        self.prepare = prepare or (lambda: None)
        self.check = check or (lambda out: None)
        self.show = show or " ".join(self.cmd)
        self.runs = []


class Scenario:
    def __init__(self, key, title, a, b, target, kind="ratio"):
        self.key = key
        self.title = title
        self.a = a
        self.b = b
        self.target = target
        self.kind = kind  # "ratio": median A / median B; "scale": also peak memory growth


def parse_time_v(path):
    fields = {}
    for line in Path(path).read_text().splitlines():
        key, sep, value = line.strip().rpartition(": ")
        if sep:
            fields[key] = value
    return (float(fields["User time (seconds)"]), float(fields["System time (seconds)"]),
            int(fields["Maximum resident set size (kbytes)"]))


def timed(side, work, env):
    """Runs the side once as a whole process under /usr/bin/time -v; stdout goes to a file."""
    side.prepare()
    sh("sync")
    out = work / "out" / f"{side.label}.stdout"
    out.parent.mkdir(parents=True, exist_ok=True)
    tv = work / "out" / f"{side.label}.time"
    load = os.getloadavg()[0]
    with open(out, "wb") as stdout:
        busy = busy_cpu_seconds()
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-v", "-o", str(tv)] + side.cmd, cwd=side.cwd,
                              stdout=stdout, stderr=subprocess.PIPE, env=env)
        wall = time.perf_counter() - start
        busy = busy_cpu_seconds() - busy
    if proc.returncode != 0:
        sys.exit(f"{side.show} failed with status {proc.returncode}:\n"
                 f"{proc.stderr.decode(errors='replace')[-2000:]}")
    user, system, peak = parse_time_v(tv)
    others = max(0.0, busy - user - system) / (wall * os.cpu_count())
    return Run(wall, user, system, peak, load, others), out


def run_scenario(sc, runs, work, env):
    log(f"== {sc.title}")
    for side in (sc.a, sc.b):
        run, out = timed(side, work, env)
        side.check(out)
        log(f"   warm-up {side.label}: {run.wall:.3f} s")
    for i in range(runs):
        for side in (sc.a, sc.b):
            run, out = timed(side, work, env)
            side.check(out)
            side.runs.append(run)
            log(f"   run {i + 1} {side.label}: {run.wall:.3f} s, {run.peak_kib / 1024:.1f} MiB, "
                f"load {run.load:.2f}, others {run.others:.0%}")
    # What a scenario wrote is not needed by the next one (each fills its own targets).
    drop(work / "targets")


# ---------------------------------------------------------------------------------------------
# Checks of what each contender wrote (outside the timed part)


def same_tree(src, dest):
    proc = subprocess.run(["diff", "-rq", str(src), str(dest)], capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"{dest} differs from {src}:\n{proc.stdout[:2000]}{proc.stderr[:2000]}")


def zip_contents(archive):
    """(files, uncompressed bytes) of an archive, after checking every entry's CRC."""
    with zipfile.ZipFile(archive) as z:
        bad = z.testzip()
        if bad is not None:
            sys.exit(f"{archive}: entry {bad} is damaged")
        entries = [i for i in z.infolist() if not i.is_dir()]
        return len(entries), sum(i.file_size for i in entries)


def path_lines(out, set_name):
    prefix = f"{set_name}: /".encode()
    return sum(1 for line in open(out, "rb") if line.startswith(prefix))


# ---------------------------------------------------------------------------------------------
# Scenarios


def scenarios(work, prog, corpora, selected):
    src = corpora["main"]
    files, size = corpora["main_stats"]
    t = work / "targets"
    ferrilo = prog / "ferrilo"
    calc = prog / "calcsize_bench"
    result = []

    def want(key):
        return not selected or key in selected

    def fresh(path):
        return lambda: drop(path)

    def empty(path):
        """An empty target folder: a one-archive set fails at once on a missing one."""
        def prepare():
            drop(path)
            path.mkdir(parents=True)
        return prepare

    def ferrilo_side(label, name, prepare=None, check=None):
        return Side(label, [ferrilo, f"-set={name}"], work, prepare, check,
                    show=f"ferrilo -set={name}")

    def check_copy(dest, set_name=None, expected=files):
        """The first run's copy must equal the corpus; Ferrilo must log one line per file."""
        state = {"checked": False}

        def check(out):
            if set_name is not None and path_lines(out, set_name) != expected:
                sys.exit(f"{set_name} logged {path_lines(out, set_name)} files of {expected}")
            if not state["checked"]:
                same_tree(src, dest)
                state["checked"] = True
        return check

    # Copy, Multi, RelPath into an empty target: Ferrilo writes <target>/<set name>/src/...
    write_set_file(prog, "BenchCopy", src, t / "ferrilo-copy", compress=0, target_type=1)
    if want("copy-rsync"):
        result.append(Scenario(
            "copy-rsync", "Copy, Multi, RelPath, into an empty target: rsync",
            ferrilo_side("ferrilo-copy", "BenchCopy", fresh(t / "ferrilo-copy"),
                         check_copy(t / "ferrilo-copy" / "BenchCopy" / "src", "BenchCopy")),
            Side("rsync-copy", ["rsync", "-a", f"{src}/", f"{t / 'rsync-copy'}/"], work,
                 fresh(t / "rsync-copy"), check_copy(t / "rsync-copy")),
            0.70))
    if want("copy-cp"):
        result.append(Scenario(
            "copy-cp", "Copy, Multi, RelPath, into an empty target: cp",
            ferrilo_side("ferrilo-copy", "BenchCopy", fresh(t / "ferrilo-copy"),
                         check_copy(t / "ferrilo-copy" / "BenchCopy" / "src", "BenchCopy")),
            Side("cp-copy", ["cp", "-a", src, t / "cp-copy"], work,
                 fresh(t / "cp-copy"), check_copy(t / "cp-copy")),
            0.90))

    # Newer, Copy, second run with nothing changed: the warm-up run of each side fills its target.
    write_set_file(prog, "BenchNewer", src, t / "ferrilo-newer", compress=0, target_type=1, newer=1)
    if want("newer"):
        drop(t / "ferrilo-newer")
        drop(t / "rsync-newer")
        state = {"first": True}

        def check_newer(out):
            copied = path_lines(out, "BenchNewer")
            if state["first"]:
                state["first"] = False
                same_tree(src, t / "ferrilo-newer" / "BenchNewer" / "src")
            elif copied:
                sys.exit(f"a Newer run with nothing changed copied {copied} files")
        result.append(Scenario(
            "newer", "Newer, Copy: second run, nothing changed",
            ferrilo_side("ferrilo-newer", "BenchNewer", check=check_newer),
            Side("rsync-newer", ["rsync", "-a", f"{src}/", f"{t / 'rsync-newer'}/"], work),
            0.60))

    # Zip, Single, level 6 against zip -r -6 -q run beside the corpus, so both store names below src.
    zdir = t / "ferrilo-zip"
    write_set_file(prog, "BenchZipSingle", src, zdir, compress=1, target_type=0)
    ferrilo_zip = zdir / "BenchZipSingle.zip"

    def prepare_ferrilo_zip():
        drop(zdir)
        zdir.mkdir(parents=True)

    def check_zip(archive, state, expected=(files, size)):
        """The first archive must hold the corpus, every entry intact; every size is kept."""
        def check(_out):
            if not state.get("checked"):
                n, total = zip_contents(archive)
                if (n, total) != expected:
                    sys.exit(f"{archive}: {n} files, {total} bytes; the corpus has {expected}")
                state["checked"] = True
            state.setdefault("sizes", []).append(archive.stat().st_size)
        return check

    if want("zip-single"):
        fz, pz = {}, {}
        peer_zip = t / "zip-single" / "src.zip"

        def prepare_peer_zip():
            drop(peer_zip.parent)
            peer_zip.parent.mkdir(parents=True)
        sc = Scenario(
            "zip-single", "Zip, Single (level 6)",
            ferrilo_side("ferrilo-zip-single", "BenchZipSingle", prepare_ferrilo_zip,
                         check_zip(ferrilo_zip, fz)),
            Side("zip-single", ["zip", "-r", "-6", "-q", peer_zip, "src"], src.parent,
                 prepare_peer_zip, check_zip(peer_zip, pz),
                 show=f"cd {src.parent} && zip -r -6 -q {peer_zip} src"),
            0.40)
        sc.archive_sizes = (fz, pz)
        sc.zip_memory = True
        result.append(sc)

    # One large file of mixed data against zip -6 on the same file.
    large = corpora["large"]
    large_file = next(large.iterdir())
    ldir = t / "ferrilo-zip-large"
    write_set_file(prog, "BenchZipLarge", large, ldir, compress=1, target_type=0)
    if want("zip-large"):
        lfz, lpz = {}, {}
        large_zip = t / "zip-large" / "large.zip"

        def prepare_large():
            drop(ldir)
            ldir.mkdir(parents=True)

        def prepare_peer_large():
            drop(large_zip.parent)
            large_zip.parent.mkdir(parents=True)
        sc = Scenario(
            "zip-large", f"Zip, Single: one file of {LARGE_MIB} MiB of mixed data",
            ferrilo_side("ferrilo-zip-large", "BenchZipLarge", prepare_large,
                         check_zip(ldir / "BenchZipLarge.zip", lfz, corpora["large_stats"])),
            Side("zip-large", ["zip", "-6", "-q", large_zip, f"src/{large_file.name}"], large.parent,
                 prepare_peer_large, check_zip(large_zip, lpz, corpora["large_stats"]),
                 show=f"cd {large.parent} && zip -6 -q {large_zip} src/{large_file.name}"),
            0.5)
        sc.archive_sizes = (lfz, lpz)
        sc.zip_memory = True
        result.append(sc)

    # Zip, Multi against Ferrilo's own Zip, Single on the same corpus.
    mdir = t / "ferrilo-zip-multi"
    write_set_file(prog, "BenchZipMulti", src, mdir, compress=1, target_type=1)
    if want("zip-multi"):
        multi_state = {}

        def check_multi(_out):
            if not multi_state:
                archives = sum(1 for _ in (mdir / "BenchZipMulti").rglob("*.zip"))
                if archives != files:
                    sys.exit(f"Zip Multi wrote {archives} archives for {files} files")
                multi_state["checked"] = True
        result.append(Scenario(
            "zip-multi", "Zip, Multi against Ferrilo's Zip, Single",
            ferrilo_side("ferrilo-zip-multi", "BenchZipMulti", fresh(mdir), check_multi),
            ferrilo_side("ferrilo-zip-single", "BenchZipSingle", prepare_ferrilo_zip),
            1.2))
        result[-1].zip_memory = True

    # Zip, Single with encryption against the same set without it: the password comes from a
    # private file named in the set.
    edir = t / "ferrilo-zip-encrypted"
    password_file = prog / "bench-password"
    password_file.write_text("bench password\n")
    password_file.chmod(0o600)
    write_set_file(prog, "BenchZipEncrypted", src, edir, compress=1, target_type=0,
                   extra=("encrypt=1", f"passwordfile={password_file}"))
    if want("zip-encrypted"):
        def check_encrypted(_out):
            archive = edir / "BenchZipEncrypted.zip"
            if not archive.is_file():
                sys.exit("Zip Single with encryption wrote no archive")
        result.append(Scenario(
            "zip-encrypted", "Zip, Single with encryption against the same set without it",
            ferrilo_side("ferrilo-zip-encrypted", "BenchZipEncrypted", empty(edir), check_encrypted),
            ferrilo_side("ferrilo-zip-single", "BenchZipSingle", prepare_ferrilo_zip),
            1.10))
        result[-1].zip_memory = True

    # The same on the one large file: the cost of AES-CTR and HMAC-SHA1 on the data itself, where
    # the per-entry key derivation does not count.
    ledir = t / "ferrilo-zip-large-encrypted"
    write_set_file(prog, "BenchZipLargeEncrypted", large, ledir, compress=1, target_type=0,
                   extra=("encrypt=1", f"passwordfile={password_file}"))
    if want("zip-large-encrypted"):
        def check_large_encrypted(_out):
            if not (ledir / "BenchZipLargeEncrypted.zip").is_file():
                sys.exit("Zip Single with encryption wrote no archive of the large file")
        result.append(Scenario(
            "zip-large-encrypted", f"Zip, Single with encryption, one file of {LARGE_MIB} MiB, against the same set "
            "without it",
            ferrilo_side("ferrilo-zip-large-encrypted", "BenchZipLargeEncrypted", empty(ledir), check_large_encrypted),
            ferrilo_side("ferrilo-zip-large", "BenchZipLarge", empty(ldir)),
            1.10))
        result[-1].zip_memory = True

    # Calculate Size, through the bench program that runs the engine into the real log pane.
    write_set_file(prog, "BenchCalc", src, t / "unused", compress=0, target_type=1)

    def check_calc(expected_bytes, engine_ms):
        """calcsize_bench prints "total N bytes, run M ms": the size must be the corpus's; the
        time of the run alone (without start-up) is kept for the report."""
        def check(out):
            text = out.read_text()
            match = re.search(r"total (\d+) bytes, run (\d+) ms", text)
            if not match or int(match.group(1)) != expected_bytes:
                sys.exit(f"Calculate Size reported {text.strip()!r}, expected {expected_bytes} bytes")
            engine_ms.append(int(match.group(2)))
        return check

    def check_find(out):
        n = sum(1 for _ in open(out, "rb"))
        if n != files:
            sys.exit(f"find listed {n} files, the corpus has {files}")

    if want("calcsize"):
        if not os.access(calc, os.X_OK):
            sys.exit("calcsize_bench is missing: build with -DFERRILO_BENCH=ON (bench/run.sh does)")
        calc_ms = []
        result.append(Scenario(
            "calcsize", "Calculate Size",
            Side("ferrilo-calcsize", [calc, "BenchCalc"], work, check=check_calc(size, calc_ms),
                 show="calcsize_bench BenchCalc"),
            Side("find", ["find", "src", "-type", "f", "-printf", "%s %p\\n"], src.parent,
                 check=check_find, show=f"cd {src.parent} && find src -type f -printf '%s %p\\n'"),
            3.0))
        result[-1].engine_ms = {"ferrilo-calcsize": calc_ms}

    # Scaling: the same scenario on 100,000 files against 10,000.
    for n, key in ((SCALE_FILES[0], "10k"), (SCALE_FILES[1], "100k")):
        write_set_file(prog, f"BenchScale{key}", corpora[key], t / f"ferrilo-scale{key}",
                       compress=0, target_type=1)
        write_set_file(prog, f"BenchCalc{key}", corpora[key], t / "unused", compress=0,
                       target_type=1)
    if want("scale-copy"):
        def check_scale(set_name, key):
            def check(out):
                n = path_lines(out, set_name)
                if n != corpora[f"{key}_stats"][0]:
                    sys.exit(f"{set_name} logged {n} files of {corpora[f'{key}_stats'][0]}")
            return check
        result.append(Scenario(
            "scale-copy", "Copy, Multi, RelPath: 100,000 files against 10,000",
            ferrilo_side("ferrilo-scale100k", "BenchScale100k", fresh(t / "ferrilo-scale100k"),
                         check_scale("BenchScale100k", "100k")),
            ferrilo_side("ferrilo-scale10k", "BenchScale10k", fresh(t / "ferrilo-scale10k"),
                         check_scale("BenchScale10k", "10k")),
            11.0, kind="scale"))
    for key in ("10k", "100k"):
        write_set_file(prog, f"BenchZipScale{key}", corpora[key], t / f"ferrilo-zipscale{key}",
                       compress=1, target_type=0)
    if want("scale-zip"):
        def zip_scale_side(key):
            folder = t / f"ferrilo-zipscale{key}"

            def prepare():
                drop(folder)
                folder.mkdir(parents=True)
            return ferrilo_side(f"ferrilo-zipscale{key}", f"BenchZipScale{key}", prepare,
                                check_zip(folder / f"BenchZipScale{key}.zip", {},
                                          corpora[f"{key}_stats"]))
        result.append(Scenario(
            "scale-zip", "Zip, Single: 100,000 files against 10,000",
            zip_scale_side("100k"), zip_scale_side("10k"), 11.0, kind="scale"))
        result[-1].zip_memory = True
    if want("scale-calcsize"):
        if not os.access(calc, os.X_OK):
            sys.exit("calcsize_bench is missing: build with -DFERRILO_BENCH=ON (bench/run.sh does)")
        ms100k, ms10k = [], []
        result.append(Scenario(
            "scale-calcsize", "Calculate Size: 100,000 files against 10,000",
            Side("calcsize-100k", [calc, "BenchCalc100k"], work, show="calcsize_bench BenchCalc100k",
                 check=check_calc(corpora["100k_stats"][1], ms100k)),
            Side("calcsize-10k", [calc, "BenchCalc10k"], work, show="calcsize_bench BenchCalc10k",
                 check=check_calc(corpora["10k_stats"][1], ms10k)),
            11.0, kind="scale"))
        result[-1].engine_ms = {"calcsize-100k": ms100k, "calcsize-10k": ms10k}
    # Reading back: Ferrilo's own Zip Single archives, made once per bench run outside the timed
    # part (in a folder of their own, since every scenario empties the targets), verified against
    # unzip -tqq and restored against unzip -q -d on the same archive.
    archives = work / "archives"
    read_sets = {"main": "BenchRead", "10k": "BenchRead10k", "100k": "BenchRead100k"}
    for key, name in read_sets.items():
        write_set_file(prog, name, corpora[key], archives / key, compress=1, target_type=0)
    made = set()

    def archive_of(key):
        """The archive of corpus key, written by Ferrilo at the first scenario that needs it."""
        name = read_sets[key]
        archive = archives / key / f"{name}.zip"
        if key not in made:
            drop(archives / key)
            (archives / key).mkdir(parents=True)
            log(f"   writing {archive} (not timed)")
            sh(ferrilo, f"-set={name}", cwd=work, stdout=subprocess.DEVNULL,
               env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
            made.add(key)
        return archive

    def check_verified(set_name, expected):
        def check(out):
            text = out.read_bytes().decode(errors="replace")
            if f"{set_name}: Verified {expected} files" not in text or "!!!" in text:
                sys.exit(f"{set_name}: verify did not find {expected} files whole:\n{text[-2000:]}")
        return check

    def verify_side(key, label):
        return Side(label, [ferrilo, f"-verify={read_sets[key]}"], work,
                    check=check_verified(read_sets[key], corpora[f"{key}_stats"][0]),
                    show=f"ferrilo -verify={read_sets[key]}")

    def restore_side(key, label):
        dest = t / label
        state = {}

        def check(out):
            if not state:
                # A Single archive's entries carry the item's whole path, below the folder given.
                same_tree(corpora[key], dest / str(corpora[key]).lstrip("/"))
                state["checked"] = True
        return Side(label, [ferrilo, f"-restore={read_sets[key]}", f"-to={dest}"], work,
                    lambda: (drop(dest), dest.mkdir(parents=True)), check,
                    show=f"ferrilo -restore={read_sets[key]} -to={dest}")

    if want("verify"):
        archive = archive_of("main")
        result.append(Scenario(
            "verify", "Verify, Zip Single: unzip -tqq",
            verify_side("main", "ferrilo-verify"),
            Side("unzip-test", ["unzip", "-tqq", archive], work, show=f"unzip -tqq {archive}"),
            0.50))
    if want("restore"):
        archive = archive_of("main")
        udest = t / "unzip-restore"
        ustate = {}

        def check_unzip(_out):
            if not ustate:
                same_tree(src, udest / str(src).lstrip("/"))
                ustate["checked"] = True
        result.append(Scenario(
            "restore", "Restore, Zip Single, into an empty folder: unzip -q -d",
            restore_side("main", "ferrilo-restore"),
            Side("unzip-restore", ["unzip", "-q", "-d", udest, archive], work,
                 lambda: (drop(udest), udest.mkdir(parents=True)), check_unzip,
                 show=f"unzip -q -d {udest} {archive}"),
            0.80))
    if want("scale-verify"):
        archive_of("10k")
        archive_of("100k")
        result.append(Scenario(
            "scale-verify", "Verify, Zip Single: 100,000 files against 10,000",
            verify_side("100k", "verify-100k"), verify_side("10k", "verify-10k"), 11.0, kind="scale"))
    if want("scale-restore"):
        archive_of("10k")
        archive_of("100k")
        result.append(Scenario(
            "scale-restore", "Restore, Zip Single: 100,000 files against 10,000",
            restore_side("100k", "restore-100k"), restore_side("10k", "restore-10k"), 11.0,
            kind="scale"))
    return result


# ---------------------------------------------------------------------------------------------
# The report


def command_text(cmd):
    return subprocess.run(cmd, shell=True, capture_output=True, text=True).stdout.strip()


def machine_lines(work):
    lscpu = {}
    for line in command_text("lscpu").splitlines():
        key, _, value = line.partition(":")
        lscpu[key.strip()] = value.strip()
    mem_kib = int(next(l.split()[1] for l in open("/proc/meminfo") if l.startswith("MemTotal:")))
    fs = command_text(f"df -T {work} | tail -1").split()
    return [
        f"- CPU: {lscpu.get('Model name', '?')}, {os.cpu_count()} logical CPUs "
        f"(nproc {command_text('nproc')}), hypervisor: {lscpu.get('Hypervisor vendor', 'none')}",
        f"- Memory: {mem_kib / 1024 / 1024:.1f} GiB",
        f"- System: {platform.platform()}",
        f"- Bench folder: {work} on {fs[1] if len(fs) > 1 else '?'} ({fs[0] if fs else '?'})",
        f"- Peers: {command_text('rsync --version | head -1')}; "
        f"{command_text('cp --version | head -1')}; {command_text('zip -v | sed -n 2p')}; "
        f"{command_text('find --version | head -1')}",
    ]


def med(values):
    return statistics.median(values)


def fmt_s(seconds):
    return f"{seconds:.3f}"


def write_report(path, scs, work, corpora, runs, started, load_start, load_end, build):
    commit = command_text(f"git -C {REPO} rev-parse --short HEAD") or "?"
    dirty = " (with uncommitted changes)" if command_text(f"git -C {REPO} status --porcelain") else ""
    lines = [
        "# Benchmark results",
        "",
        "Written by `bench/run.sh`; every number below is from the run it describes.",
        "",
        f"- Date: {started.strftime('%Y-%m-%d %H:%M')} (local time)",
        f"- Ferrilo: commit {commit}{dirty}, build type "
        f"{command_text(f'grep -m1 CMAKE_BUILD_TYPE: {build}/CMakeCache.txt').partition('=')[2] or '?'}",
        f"- Runs: one warm-up of each side, then {runs} counted runs per side, alternating "
        "(A B A B); caches warm; targets emptied and `sync` before every run, outside the time"
        + ("" if runs >= 5 else " (**fewer than 5 counted runs: a trial, not a result**)"),
        f"- Load (uptime) at start: {load_start}",
        f"- Load (uptime) at end: {load_end}",
        "",
        "The machine is shared: other programs may have been running. The load column gives the "
        "1-minute load average at the start of each counted run, lowest to highest.",
        "",
        "## Machine",
        "",
    ] + machine_lines(work) + [
        "",
        "## Corpora",
        "",
        (f"- main: a copy of {INCLUDE_DIR} (links left out) and three files of "
         f"{', '.join(str(m) for m in BIG_FILES_MIB)} MiB made of the shared libraries of {LIB_DIR}: "
         if corpora["main_kind"] == "include" else
         f"- main (`--main share`): a copy of {SHARE_DIR}, a tree the other corpora do not draw on "
         f"(links and other non-regular files left out): ")
        + f"{corpora['main_stats'][0]} files, {corpora['main_stats'][1] / 1e6:.1f} MB",
        f"- 10k: {corpora['10k_stats'][0]} files from the {INCLUDE_DIR} copy, "
        f"{corpora['10k_stats'][1] / 1e6:.1f} MB",
        f"- 100k: ten copies of 10k, {corpora['100k_stats'][0]} files, "
        f"{corpora['100k_stats'][1] / 1e6:.1f} MB",
        f"- large: one file of {LARGE_MIB} MiB, in turn 4 MiB of shared libraries, 4 MiB of C headers "
        f"and 1 MiB of random bytes",
        "",
        "## Against the peers",
        "",
        "| scenario | A | B | A median s | B median s | A / B | target | met | A / B CPU s | "
        "A peak MiB | B peak MiB | load | others' CPU |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    notes = []
    for sc in scs:
        a, b = sc.a, sc.b
        if not a.runs:
            continue
        ma, mb = med([r.wall for r in a.runs]), med([r.wall for r in b.runs])
        pa, pb = max(r.peak_kib for r in a.runs) / 1024, max(r.peak_kib for r in b.runs) / 1024
        ratio = ma / mb
        met = ratio <= sc.target
        target = f"<= {sc.target}"
        if sc.kind == "scale":
            grow = pa - pb
            met = met and grow < 20
            target += ", memory +< 20 MiB"
            notes.append(f"- {sc.title}: peak memory grows by {grow:.1f} MiB ({pb:.1f} to {pa:.1f}).")
        loads = [r.load for r in a.runs + b.runs]
        others = [r.others for r in a.runs + b.runs]
        ca, cb = med([r.cpu for r in a.runs]), med([r.cpu for r in b.runs])
        lines.append(f"| {sc.title} | {a.label} | {b.label} | {fmt_s(ma)} | {fmt_s(mb)} | "
                     f"{ratio:.2f} | {target} | {'yes' if met else '**no**'} | "
                     f"{ca:.2f} / {cb:.2f} | {pa:.1f} | {pb:.1f} | "
                     f"{min(loads):.2f}-{max(loads):.2f} | {min(others):.0%}-{max(others):.0%} |")
        for label, values in getattr(sc, "engine_ms", {}).items():
            if values[1:]:
                notes.append(f"- {sc.title}: {label} spent a median {med(values[1:]):g} ms in the "
                             "engine's run itself; the rest of its time is start-up and shut-down.")
        sizes = getattr(sc, "archive_sizes", None)
        if sizes and sizes[0].get("sizes") and sizes[1].get("sizes"):
            fa, fb = sizes[0]["sizes"][-1], sizes[1]["sizes"][-1]
            notes.append(f"- {sc.title}: archive size Ferrilo {fa} bytes, zip {fb} bytes, ratio "
                         f"{fa / fb:.4f} (target <= 1.00: {'met' if fa / fb <= 1.00 else 'missed'}).")
        if getattr(sc, "zip_memory", False):
            cores = os.cpu_count()
            bound = 64 + 2 * ZIP_PIECE_MIB * cores
            for side in (a, b):
                if side.label.startswith("ferrilo"):
                    peak = max(r.peak_kib for r in side.runs) / 1024
                    used = med([r.cpu / r.wall for r in side.runs])
                    notes.append(f"- {sc.title}: {side.label} kept a median {used:.2f} of {cores} "
                                 f"cores busy (CPU time / wall time); peak memory {peak:.1f} MiB "
                                 f"(bound 64 + 2 x {ZIP_PIECE_MIB} MiB x {cores} = {bound} MiB: "
                                 f"{'met' if peak <= bound else 'missed'}).")
    lines += [""] + notes + [
        "",
        "Times are wall-clock seconds of the whole process, medians of the counted runs; the targets "
        "apply to them. CPU s is the median user + system time. Peak memory is the largest maximum "
        "resident set size that `/usr/bin/time -v` reported over those runs. Others' CPU is the share "
        "of all CPUs that other processes (the kernel's writeback included) took during a run, from "
        "/proc/stat, lowest to highest: where it is high, the wall times are noisy.",
        "",
        "## Commands",
        "",
        f"Ferrilo runs from a program folder ({work / 'prog'}) holding a copy of the program and "
        "hand-written set files, with `QT_QPA_PLATFORM=offscreen`; its standard output goes to a file, "
        "as do the peers'. `calcsize_bench` (bench/calcsize_bench.cpp) opens the main window offscreen "
        "and runs the engine in job mode 0 with the window's log pane as the sink.",
        "",
    ]
    seen = set()
    for sc in scs:
        for side in (sc.a, sc.b):
            if side.runs and side.label not in seen:
                seen.add(side.label)
                lines.append(f"- {side.label}: `{side.show}`")
    lines += ["", "## Every counted run", "",
              "wall s (user s + system s, peak MiB, 1-minute load, others' CPU)", ""]
    for sc in scs:
        for side in (sc.a, sc.b):
            if side.runs:
                runs_text = "; ".join(f"{r.wall:.3f} ({r.user:.2f}+{r.system:.2f}, "
                                      f"{r.peak_kib / 1024:.1f}, {r.load:.2f}, {r.others:.0%})"
                                      for r in side.runs)
                lines.append(f"- {sc.key} / {side.label}: {runs_text}")
        for label, values in getattr(sc, "engine_ms", {}).items():
            counted = values[1:]  # the first value is the warm-up's
            if counted:
                lines.append(f"- {sc.key} / {label}, the engine's run alone, without start-up "
                             f"(ms): {', '.join(str(v) for v in counted)}; median {med(counted):g}")
    path.write_text("\n".join(lines) + "\n")


# ---------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--dir", type=Path,
                        default=Path(os.environ.get("FERRILO_BENCH_DIR", "/tmp/ferrilo-bench")),
                        help="bench folder for corpora, targets and the program folder")
    parser.add_argument("--build", type=Path, default=REPO / "build",
                        help="build folder holding ferrilo and bench/calcsize_bench")
    parser.add_argument("--runs", type=int, default=5, help="counted runs per side (at least 5 for "
                        "results that count)")
    parser.add_argument("--results", type=Path, default=REPO / "bench" / "RESULTS.md",
                        help="the Markdown file to write (default bench/RESULTS.md)")
    parser.add_argument("--corpora-only", action="store_true", help="build the corpora and stop")
    parser.add_argument("--main", choices=("include", "share"), default="include",
                        help="the tree of the main scenarios: the /usr/include corpus (default), or a "
                        "copy of /usr/share that the benchmark does not otherwise use")
    parser.add_argument("scenario", nargs="*", help="scenarios to run (default: all): "
                        + " ".join(SCENARIOS))
    args = parser.parse_args()
    unknown = set(args.scenario) - set(SCENARIOS)
    if unknown:
        parser.error(f"unknown scenario {', '.join(sorted(unknown))}")
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    work = args.dir.resolve()
    if REPO in work.parents or work == REPO:
        sys.exit("the bench folder must lie outside the repository")
    work.mkdir(parents=True, exist_ok=True)
    started = datetime.datetime.now()
    load_start = command_text("uptime")

    log(f"corpora in {work / 'corpus'}")
    main_src = work / "corpus" / "main" / "src"
    build_main_corpus(main_src)
    src10k = work / "corpus" / "scale10k" / "src"
    src100k = work / "corpus" / "scale100k" / "src"
    build_scale_corpora(main_src / "include", src10k, src100k)
    large_src = work / "corpus" / "large" / "src"
    build_large_corpus(main_src / "include", large_src)
    if args.main == "share":
        main_src = work / "corpus" / "share" / "src"
        build_share_corpus(main_src)
    corpora = {"main": main_src, "10k": src10k, "100k": src100k, "large": large_src, "main_kind": args.main}
    for key in ("main", "10k", "100k", "large"):
        corpora[f"{key}_stats"] = tree_stats(corpora[key])
        log(f"   {key}: {corpora[f'{key}_stats'][0]} files, {corpora[f'{key}_stats'][1]} bytes")
    if args.corpora_only:
        return

    prog = work / "prog"
    make_program_folder(args.build.resolve(), prog)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    scs = scenarios(work, prog, corpora, set(args.scenario))
    for sc in scs:
        run_scenario(sc, args.runs, work, env)
    write_report(args.results, scs, work, corpora, args.runs, started, load_start,
                 command_text("uptime"), args.build.resolve())
    log(f"results in {args.results}")


if __name__ == "__main__":
    main()
