#!/usr/bin/env bash
# Whole runs of the engine against peer tools on the same trees, warm cache, best of N:
#   copy: cp -a, rsync -a   zip single: zip -r -6   calculate size: find -printf '%s', du -sb
# Usage: bench/engine_vs_peers.sh [WORKDIR] [small-files] [large-files]   (build bench_engine_run first)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
run="$here/build/bench/bench_engine_run"
work="${1:-/tmp/ferrilo-engine-bench}"
small_count="${2:-100000}"
large_count="${3:-4}"
repeats="${REPEATS:-3}"
mkdir -p "$work"

make_trees() {
  if [ ! -d "$work/small" ]; then
    echo "making $small_count small files" >&2
    /usr/bin/python3 - "$work/small" "$small_count" <<'PY'
import os, sys, random
root, count = sys.argv[1], int(sys.argv[2])
random.seed(1)
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i // 1000), "e%02d" % ((i // 100) % 10))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.txt" % i), "wb") as f:
        f.write((b"line %d of a small text file\n" % i) * random.randint(10, 120))
PY
  fi
  if [ ! -d "$work/large" ]; then
    echo "making $large_count large files" >&2
    mkdir -p "$work/large"
    for i in $(seq 1 "$large_count"); do
      head -c 400M /dev/urandom > "$work/large/big$i.bin"
    done
  fi
}

# best NAME COMMAND...: runs COMMAND $repeats times after clearing $work/out, prints the best time.
best() {
  local name="$1"; shift
  local best_time=""
  for _ in $(seq 1 "$repeats"); do
    rm -rf "$work/out"; mkdir -p "$work/out"; sync
    local start end t
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$work/last.err" || true
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best_time" ] || [ "$(echo "$t < $best_time" | bc)" = 1 ]; then best_time=$t; fi
  done
  printf '%-34s %8.3f s   %s\n' "$name" "$best_time" "$(grep -o 'peak_rss_kb=[0-9]*' "$work/last.err" || true)"
}

make_trees
for tree in small large; do
  src="$work/$tree"
  echo "== $tree: $(find "$src" -type f | wc -l) files, $(du -sh "$src" | cut -f1)"
  best "ferrilo copy"          "$run" "$work/out" "$src"
  best "cp -a"                 cp -a "$src" "$work/out/"
  best "rsync -a"              rsync -a "$src" "$work/out/"
  best "ferrilo zip single"    "$run" --zip-single "$work/out" "$src"
  best "zip -r -6"             zip -q -r -6 "$work/out/x.zip" "$src"
  best "ferrilo zip multi"     "$run" --zip-multi "$work/out" "$src"
  best "ferrilo calculate size" "$run" --size "$work/out" "$src"
  best "find -printf %s"       find "$src" -printf '%s\n'
  best "du -sb"                du -sb "$src"
done
