#!/usr/bin/env bash
# Uploads to a local Ceph S3 gateway: Ferrilo's S3 client against rclone; writes bench/RESULTS-s3.md.
# Installs what is missing, builds s3put_bench in build/, then runs bench/s3_bench.py.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/setup.sh
ferrilo_install time rclone python3 ceph-mon ceph-osd radosgw ceph-common
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRILO_BENCH=ON >/dev/null
# --runs-of-sets: whole runs of the real program on s3:// sets (bench/s3_runs.py) instead of the client alone.
if [[ "${1:-}" == --runs-of-sets ]]; then
  shift
  cmake --build build --parallel "$(nproc)" --target ferrilo
  exec /usr/bin/python3 bench/s3_runs.py "$@"
fi
cmake --build build --parallel "$(nproc)" --target s3put_bench
exec /usr/bin/python3 bench/s3_bench.py "$@"
