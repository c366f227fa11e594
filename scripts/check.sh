#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test: a plain build and a sanitizer build, warnings as errors,
# then the threads test under ThreadSanitizer; the library's tests again over the byte
# loops alone (no vector code); the JavaScript and Python packages, against the dev
# build's tool and the vector file; the ABI check against abi/libvelkmsg.abi;
# installing and consuming the library; and the Debian packages. Each step prints
# how long it took, and the run its whole time at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/step.sh
# CI runs the README's test command, the second line of its first block.
readme_test=$(sed -n '/^```sh$/,/^```$/p' README.md | sed -n 3p)
grep -qxF "$readme_test" .ci/run || { echo "check: .ci/run does not run the README's test command: $readme_test" >&2; exit 1; }
# The tests run as many at once as the machine has cores: each is a process of
# its own, and the one that needs the machine to itself says so (RUN_SERIAL).
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# Each preset is configured, built and tested once; tsan builds the threads test
# alone, and portable the library's tests without the tool.
for preset in dev asan tsan portable; do
  step "$preset" cmake --workflow --preset "$preset"
done
step "JavaScript package" scripts/js-test.sh
step "Python package" scripts/python-test.sh
step ABI scripts/abi-check.sh build/dev/libvelkmsg.so.1
step "install and consume" scripts/consumer-test.sh
step "Debian packages" scripts/package-test.sh
echo "== check: every step passed in $SECONDS s =="
