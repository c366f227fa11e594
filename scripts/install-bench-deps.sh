#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs Google Benchmark and the peer libraries the benchmarks compare velkmsg with: the C and C++
# peers for bench/, and falcon, yarl and werkzeug for python/bench/ (Debian packages; the Python
# package's tests never need them). The JavaScript peers are js/'s locked npm dev dependencies
# (scripts/install-js-deps.sh). The C++ benchmark builds without the peers too; it then measures
# velkmsg and the floors only.
set -euo pipefail
. "$(dirname "$0")/apt-install.sh"
need=(libbenchmark-dev liburiparser-dev libboost-url1.81-dev libglib2.0-dev libcurl4-openssl-dev
      pkg-config python3 python3-dev python3-venv python3-pip
      python3-falcon python3-yarl python3-werkzeug)
install_missing "${need[@]}"
