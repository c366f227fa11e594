#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every test of the JavaScript package with node's test runner: the vector file (in Node and
# in headless Chromium), the operations table, the round-trip and model-based property tests, the
# API tests, the package's own checks (tsc over index.d.ts and a usage file, the version against
# include/velkmsg.h, what `npm pack` takes), and the differential test against the library
# through the velkmsg tool, which must be built first
# (cmake --build --preset dev --target velkmsg_tool; VELKMSG_TOOL names another one).
# Needs scripts/install-js-deps.sh once. VELKMSG_DIFF_BLOCKS=1000000 makes the differential run long.
set -euo pipefail
cd "$(dirname "$0")/../js"
exec node --test test/*.test.js
