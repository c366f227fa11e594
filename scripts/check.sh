#!/usr/bin/env bash
# Builds and runs every test: a plain build and a sanitizer build, warnings as errors,
# then the threads test under ThreadSanitizer; the ABI check against abi/libvelkmsg.abi;
# installing and consuming the library; and the Debian packages.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in dev asan tsan; do
  echo "== $preset =="
  cmake --workflow --preset "$preset"
done
echo "== ABI =="
scripts/abi-check.sh build/dev/libvelkmsg.so.1
echo "== install and consume =="
scripts/consumer-test.sh
echo "== Debian packages =="
scripts/package-test.sh
