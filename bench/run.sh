#!/usr/bin/env bash
# Benchmarks Ferrilo against cp, rsync, Info-ZIP zip and unzip, find, and writes bench/RESULTS.md.
# Installs what is missing, builds ferrilo and calcsize_bench in build/, then runs bench/bench.py
# with the arguments given (bench/run.sh --help lists them; e.g. bench/run.sh --runs 7 newer).
set -euo pipefail
cd "$(dirname "$0")/.."
case " $* " in
  *" -h "* | *" --help "*) exec /usr/bin/python3 bench/bench.py --help ;;
esac
source tools/setup.sh
# The peers, /usr/bin/time -v for peak memory, diff for checking the copies, Debian's python3.
ferrilo_install time rsync zip unzip findutils diffutils python3
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRILO_BENCH=ON >/dev/null
cmake --build build --parallel "$(nproc)" --target ferrilo calcsize_bench
exec /usr/bin/python3 bench/bench.py "$@"
