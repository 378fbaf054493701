#!/usr/bin/env bash
# Installs what is missing, builds in build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
# Tools the tests use: readers of zip archives other than our own, a real FTP server, and a real
# OpenSSH server with its key tools and agent; 7-Zip and bsdtar open encrypted archives.
ferrilo_install unzip python3 python3-pyftpdlib python3-openssl openssl dosfstools fusefat \
  openssh-server openssh-client \
  7zip libarchive-tools
ferrilo_build
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
