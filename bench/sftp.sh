#!/usr/bin/env bash
# SFTP on loopback: a 1 GiB upload against OpenSSH's sftp (bench/sftp_bench.py), and a tree of
# 10,000 small files against rclone copy and rsync -a -e ssh (bench/sftp_tree_bench.py).
# Installs what is missing, builds sftp_bench and ferrilo in build/, then runs both; their tables
# go into bench/RESULTS-sftp.md by hand. Arguments: "put" or "tree" runs only that one.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/setup.sh
ferrilo_install time openssh-server openssh-client rclone rsync python3
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRILO_BENCH=ON >/dev/null
cmake --build build --parallel "$(nproc)" --target sftp_bench ferrilo
which=${1:-all}
[ "$which" = tree ] || /usr/bin/python3 bench/sftp_bench.py
[ "$which" = put ] || /usr/bin/python3 bench/sftp_tree_bench.py
