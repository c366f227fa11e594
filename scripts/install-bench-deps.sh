#!/usr/bin/env bash
# Installs Google Benchmark and the peer libraries the benchmark compares velkmsg with.
# The benchmark builds without the peers too; it then measures velkmsg and the floors only.
set -euo pipefail
need=(libbenchmark-dev liburiparser-dev libboost-url1.81-dev libglib2.0-dev libcurl4-openssl-dev
      pkg-config python3)
missing=()
for pkg in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
