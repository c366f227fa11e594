#!/usr/bin/env bash
# Builds and runs every test: a plain build and a sanitizer build, warnings as errors,
# then the threads test under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in dev asan tsan; do
  echo "== $preset =="
  cmake --workflow --preset "$preset"
done
echo "== install and consume =="
scripts/consumer-test.sh
