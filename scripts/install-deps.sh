#!/usr/bin/env bash
# Installs the Debian packages that building and testing velkmsg need, and the Latin-1 locale that
# the locale test uses. Does nothing for what is already there.
set -euo pipefail
run() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

need=(cmake ninja-build g++ libgtest-dev locales binutils pkgconf python3)
need+=(libcli11-dev nlohmann-json3-dev scdoc) # the velkmsg tool; scdoc checks its manual page is current
need+=(clang-14 libclang-rt-14-dev)           # libFuzzer and clang's sanitizer runtimes
missing=()
for pkg in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  run apt-get update
  run env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A Latin-1 locale lets the tests check that escaping follows the caller's locale.
if ! locale -a 2>/dev/null | grep -qi '^fr_FR\.iso88591$'; then
  grep -q '^fr_FR.ISO-8859-1 ISO-8859-1' /etc/locale.gen 2>/dev/null ||
    echo 'fr_FR.ISO-8859-1 ISO-8859-1' | run tee -a /etc/locale.gen >/dev/null
  run locale-gen >/dev/null
fi
