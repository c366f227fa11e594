#!/usr/bin/env bash
# Installs clang 14 with libFuzzer and its sanitizer runtimes, which the fuzz preset
# (scripts/fuzz.sh) builds with. Does nothing for what is already there.
set -euo pipefail
run() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
need=(cmake ninja-build clang-14 libclang-rt-14-dev)
missing=()
for pkg in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  run apt-get update
  run env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
