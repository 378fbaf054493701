#!/usr/bin/env bash
# Installs what is missing, builds in build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
# Tools the tests use: readers of zip archives other than our own, a real FTP server, a real
# OpenSSH server with its key tools and agent, 7-Zip and bsdtar that open encrypted archives, a real
# crontab (a test user made with useradd), a private D-Bus session bus for notifications and a
# keyring on it (gnome-keyring's Secret Service), and a one-node Ceph cluster with its S3 gateway.
ferrilo_install unzip python3 python3-pyftpdlib python3-openssl openssl dosfstools fusefat \
  openssh-server openssh-client \
  7zip libarchive-tools \
  cron dbus-daemon gnome-keyring passwd \
  ceph-mon ceph-osd radosgw ceph-common
ferrilo_build
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
