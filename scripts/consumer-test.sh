#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Proves velkmsg can be installed and consumed:
#  1. builds the library alone (no tool, tests or examples, and none of their
#     packages), installs it into a temporary prefix and builds a C and a C++
#     consumer against it, once through find_package(velkmsg) and once through
#     pkg-config;
#  2. builds it against a host's own support library (tests/hostsupport) in place
#     of the stand-in, runs the tests there, installs that and consumes it too;
#  3. builds it inside a host's project that knows its support library as an
#     imported target (tests/superbuild), and inside one that takes it with
#     FetchContent (tests/fetchcontent); both leave every option at its
#     default, so velkmsg must build the library alone there.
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

  (export LD_LIBRARY_PATH=$libpath && loads "$support" "$work/consumer-$label"/consumer_c* "$pc"/consumer_c*)
}

# Fails unless each program given after $1 loads the support library $1, and
# only that one.
loads() {
  local support=$1 exe deps
  shift
  for exe in "$@"; do
    deps=$(ldd "$exe")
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

echo "== install the library alone, with the stand-in support library =="
# Nothing but a compiler and CMake: the tool's, the tests' and the benchmark's
# packages are hidden from this build.
cmake -S "$src" -B "$work/build" "${gen[@]}" -DVELKMSG_WERROR=ON \
  -DVELKMSG_BUILD_TESTS=OFF -DVELKMSG_BUILD_TOOL=OFF -DVELKMSG_BUILD_EXAMPLES=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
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
# All but the compile-fail cases of velkmsg.hpp, which only run the compilers on the
# header and so are the same here as in the dev preset's run.
(cd "$work/build-host" && ctest --output-on-failure -j2 --timeout 600 -E '^cpp_compile_fail\.' >"$work/ctest.log") ||
  { cat "$work/ctest.log"; exit 1; }
grep "tests passed" "$work/ctest.log"
cmake --install "$work/build-host" --prefix "$work/prefix-host" >/dev/null
expect ! "$work/prefix-host/lib/libvelksupport.so.1"
expect ! "$work/prefix-host/lib/pkgconfig/velksupport.pc"
consume "$work/prefix-host" host libhostsupport.so.1 "$work/hostsupport"

echo "== inside a host's project, against its support library as an imported target =="
cmake -S tests/superbuild -B "$work/superbuild" "${gen[@]}" -DHOST_SUPPORT_FILE="$host" >/dev/null
build "$work/superbuild"
"$work/superbuild/consumer_c"
"$work/superbuild/consumer_cpp"
loads libhostsupport.so.1 "$work/superbuild"/consumer_c*
cmake --install "$work/superbuild" --prefix "$work/prefix-super" >/dev/null
grep -q "^Libs: .*-lvelkmsg $host\$" "$work/prefix-super/lib/pkgconfig/velkmsg.pc" ||
  { echo "velkmsg.pc does not name the host's support library" >&2; exit 1; }

echo "== inside a host's project, through FetchContent from a local path =="
cmake -S tests/fetchcontent -B "$work/fetchcontent" "${gen[@]}" -DVELKMSG_SOURCE="$src" >/dev/null
build "$work/fetchcontent"
"$work/fetchcontent/consumer_c"
"$work/fetchcontent/consumer_cpp"
echo "consumer builds pass"
