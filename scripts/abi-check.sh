#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Guards the ABI of libvelkmsg.so.1 (see abi/README.md).
#   scripts/abi-check.sh [LIBRARY]   compares LIBRARY (default: the dev build's) with abi/libvelkmsg.abi
#                                    and fails on any change, compatible or not
#   scripts/abi-check.sh --record    writes abi/libvelkmsg.abi anew from a plain RelWithDebInfo build
# Only types of the public headers in include/ count; the library's own records stay private.
set -euo pipefail
cd "$(dirname "$0")/.."
record=abi/libvelkmsg.abi

if [ "${1:-}" = "--record" ]; then
  build=build/abi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKMSG_WERROR=ON \
    -DVELKMSG_BUILD_TESTS=OFF -DVELKMSG_BUILD_TOOL=OFF -DVELKMSG_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$build" --target velkmsg >/dev/null
  # No source paths, locations or DT_NEEDED entries: the record is the same from any checkout.
  abidw --headers-dir include --drop-private-types --no-show-locs --no-comp-dir-path --no-corpus-path \
    --no-elf-needed --type-id-style hash "$build/libvelkmsg.so.1" | sed "s|path='$PWD/|path='|" >"$record"
  echo "recorded $record from $build/libvelkmsg.so.1"
  exit 0
fi

lib=${1:-build/dev/libvelkmsg.so.1}
[ -f "$lib" ] || { echo "abi check: no $lib; build it first" >&2; exit 1; }
# Without debug information abidiff sees only the symbols' names, not their types.
sections=$(readelf -S "$lib")
grep -q '\.debug_info' <<<"$sections" ||
  { echo "abi check: $lib has no debug information; check a RelWithDebInfo or Debug build" >&2; exit 1; }
log=$(mktemp)
if abidiff --fail-no-debug-info --headers-dir2 include --drop-private-types "$record" "$lib" >"$log" 2>&1; then
  rm -f "$log"
  echo "abi check: $lib matches $record"
else
  cat "$log" >&2
  rm -f "$log"
  echo "abi check: the ABI of $lib differs from $record. If the change is meant, follow abi/README.md" >&2
  exit 1
fi
