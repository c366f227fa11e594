#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test: a plain build and a sanitizer build, warnings as errors,
# then the threads test under ThreadSanitizer; every test again over the byte loops
# alone (no vector code); the JavaScript and Python packages, against the dev
# build's tool and the vector file; the ABI check against abi/libvelkmsg.abi;
# installing and consuming the library; and the Debian packages.
set -euo pipefail
cd "$(dirname "$0")/.."
# CI runs the README's test command, the second line of its first block.
readme_test=$(sed -n '/^```sh$/,/^```$/p' README.md | sed -n 3p)
grep -qxF "$readme_test" .ci/run || { echo "check: .ci/run does not run the README's test command: $readme_test" >&2; exit 1; }
for preset in dev asan tsan portable; do
  echo "== $preset =="
  cmake --workflow --preset "$preset"
done
echo "== JavaScript package =="
scripts/js-test.sh
echo "== Python package =="
scripts/python-test.sh
echo "== ABI =="
scripts/abi-check.sh build/dev/libvelkmsg.so.1
echo "== install and consume =="
scripts/consumer-test.sh
echo "== Debian packages =="
scripts/package-test.sh
