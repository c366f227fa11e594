#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages velkmsg needs, leaving alone what is already there.
#   scripts/install-deps.sh --light   what building the library and the tool needs (preset release)
#   scripts/install-deps.sh           that, plus everything scripts/check.sh needs to run every test:
#                                     GoogleTest, the Latin-1 locale the locale tests use, and the
#                                     tools of the ABI check and the package test, and Python's
#                                     headers, venv, pip, pytest and hypothesis for python/
# The fuzzers' clang comes with scripts/install-fuzz-deps.sh, the benchmark's peers with
# scripts/install-bench-deps.sh.
set -euo pipefail
. "$(dirname "$0")/apt-install.sh"

light=false
case "${1:-}" in
  --light) light=true ;;
  "") ;;
  *) echo "usage: $0 [--light]" >&2; exit 64 ;;
esac

need=(cmake ninja-build g++)
need+=(libcli11-dev nlohmann-json3-dev)              # the velkmsg tool
if ! $light; then
  need+=(libgtest-dev locales binutils pkgconf python3)
  need+=(scdoc)                                      # checks the tool's manual page is current
  need+=(python3-dev python3-venv python3-pip)       # the Python package (python/) and its tests
  need+=(python3-pytest python3-hypothesis)
  need+=(clang-14)                                   # the C++ layer's compile-fail tests under clang
  need+=(abigail-tools)                              # the ABI check (abidw, abidiff)
  need+=(dpkg-dev file lintian)                      # the Debian packages and their test
fi
install_missing "${need[@]}"
$light && exit 0

# A Latin-1 locale lets the tests check that escaping follows the caller's locale.
if ! locale -a 2>/dev/null | grep -qi '^fr_FR\.iso88591$'; then
  grep -q '^fr_FR.ISO-8859-1 ISO-8859-1' /etc/locale.gen 2>/dev/null ||
    echo 'fr_FR.ISO-8859-1 ISO-8859-1' | run tee -a /etc/locale.gen >/dev/null
  run locale-gen >/dev/null
fi

# The JavaScript package's tests: Chromium for the browser run, and js/'s locked npm dev dependencies.
"$(dirname "$0")/install-js-deps.sh"
