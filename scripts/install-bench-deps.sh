#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs Google Benchmark and the peer libraries the benchmark compares velkmsg with.
# The benchmark builds without the peers too; it then measures velkmsg and the floors only.
set -euo pipefail
. "$(dirname "$0")/apt-install.sh"
need=(libbenchmark-dev liburiparser-dev libboost-url1.81-dev libglib2.0-dev libcurl4-openssl-dev
      pkg-config python3)
install_missing "${need[@]}"
