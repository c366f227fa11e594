#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs clang 14 with libFuzzer and its sanitizer runtimes, which the fuzz preset
# (scripts/fuzz.sh) builds with. Does nothing for what is already there.
set -euo pipefail
. "$(dirname "$0")/apt-install.sh"
need=(cmake ninja-build clang-14 libclang-rt-14-dev)
install_missing "${need[@]}"
