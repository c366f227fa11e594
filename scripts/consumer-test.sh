#!/usr/bin/env bash
# Proves velkmsg can be installed and consumed:
#  1. installs it into a temporary prefix and builds a C and a C++ consumer
#     against it, once through find_package(velkmsg) and once through pkg-config;
#  2. builds it against a host's own support library (tests/hostsupport) in place
#     of the stand-in, runs the tests there, installs that and consumes it too.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gen=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
build() { nice -n 10 cmake --build "$1" -j2 >/dev/null; }
strict=(-Wall -Wextra -Wpedantic -Wconversion -Werror)

# Builds and runs the two consumers against the installation in $1 ($2 names
# the run); they must load the support library $3, found in $4 if not in $1/lib.
consume() {
  local prefix=$1 label=$2 support=$3 libpath=$1/lib${4:+:$4}
  cmake -S tests/consumer -B "$work/consumer-$label" "${gen[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="${strict[*]}" -DCMAKE_CXX_FLAGS="${strict[*]}" >/dev/null
  build "$work/consumer-$label"
  LD_LIBRARY_PATH=$libpath "$work/consumer-$label/consumer_c"
  LD_LIBRARY_PATH=$libpath "$work/consumer-$label/consumer_cpp"

  local pc="$work/pc-$label"
  mkdir -p "$pc"
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  # shellcheck disable=SC2046 # the flags are meant to split into words
  cc -std=c11 "${strict[@]}" tests/consumer/consumer.c -o "$pc/consumer_c" $(pkg-config --cflags --libs velkmsg)
  # shellcheck disable=SC2046
  c++ -std=c++20 "${strict[@]}" tests/consumer/consumer.cpp -o "$pc/consumer_cpp" $(pkg-config --cflags --libs velkmsg)
  LD_LIBRARY_PATH=$libpath "$pc/consumer_c"
  LD_LIBRARY_PATH=$libpath "$pc/consumer_cpp"
  unset PKG_CONFIG_PATH

  local exe deps
  for exe in "$work/consumer-$label"/consumer_c* "$pc"/consumer_c*; do
    deps=$(LD_LIBRARY_PATH=$libpath ldd "$exe")
    if ! grep -q "$support => /" <<<"$deps" ||
      { [ "$support" != libvelksupport.so.1 ] && grep -q libvelksupport <<<"$deps"; }; then
      echo "$exe should load $support:" >&2
      echo "$deps" >&2
      exit 1
    fi
  done
}

# Fails unless $1 exists (or, with "!", does not).
expect() {
  if [ "$1" = "!" ]; then
    [ ! -e "$2" ] || { echo "unexpected: $2" >&2; exit 1; }
  else
    [ -e "$1" ] || { echo "missing: $1" >&2; exit 1; }
  fi
}

echo "== install with the stand-in support library =="
cmake -S "$src" -B "$work/build" "${gen[@]}" -DVELKMSG_BUILD_TESTS=OFF -DVELKMSG_WERROR=ON >/dev/null
build "$work/build"
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
for f in include/velkmsg.h include/velksupport.h include/velkmsg.hpp \
  lib/libvelkmsg.so lib/libvelkmsg.so.1 lib/libvelksupport.so lib/libvelksupport.so.1 \
  lib/cmake/velkmsg/velkmsgConfig.cmake lib/cmake/velkmsg/velkmsgConfigVersion.cmake \
  lib/pkgconfig/velkmsg.pc lib/pkgconfig/velksupport.pc; do
  expect "$work/prefix/$f"
done
consume "$work/prefix" standin libvelksupport.so.1

echo "== build, test and install against a host's own support library =="
cmake -S tests/hostsupport -B "$work/hostsupport" "${gen[@]}" >/dev/null
build "$work/hostsupport"
host=$work/hostsupport/libhostsupport.so
cmake -S "$src" -B "$work/build-host" "${gen[@]}" -DVELKMSG_WERROR=ON -DVELKMSG_SUPPORT_LIBRARY="$host" >/dev/null
build "$work/build-host"
expect ! "$work/build-host/libvelksupport.so"
readelf -d "$work/build-host/libvelkmsg.so" | grep -q 'NEEDED.*\[libhostsupport\.so\.1\]' ||
  { echo "libvelkmsg does not link the host's support library" >&2; exit 1; }
(cd "$work/build-host" && ctest --output-on-failure -j2 >"$work/ctest.log") ||
  { cat "$work/ctest.log"; exit 1; }
grep "tests passed" "$work/ctest.log"
cmake --install "$work/build-host" --prefix "$work/prefix-host" >/dev/null
expect ! "$work/prefix-host/lib/libvelksupport.so.1"
expect ! "$work/prefix-host/lib/pkgconfig/velksupport.pc"
consume "$work/prefix-host" host libhostsupport.so.1 "$work/hostsupport"
echo "consumer builds pass"
