#!/usr/bin/env bash
# Builds and runs every test: a plain build and a sanitizer build, warnings as errors,
# the threads test under ThreadSanitizer, then every test again over the byte loops
# alone (no vector code).
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in dev asan tsan portable; do
  echo "== $preset =="
  cmake --workflow --preset "$preset"
done
echo "== install and consume =="
scripts/consumer-test.sh
