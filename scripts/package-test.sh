#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages (preset deb), holds them to lintian, extracts them
# with dpkg -x into a temporary root and builds and runs a C and a C++ consumer
# against that root through find_package(velkmsg) and through pkg-config. Also
# checks that the one version, the macros of include/velkmsg.h that CMake's
# project(VERSION) reads, reached the SONAME, the .pc files, the CMake package,
# `velkmsg --version`, the installed header and the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strict=(-Wall -Wextra -Wpedantic -Wconversion -Werror)
fail() { echo "package test: $*" >&2; exit 1; }

part() { sed -n "s/^#define VELKMSG_VERSION_$1 \([0-9][0-9]*\)\$/\1/p" "$2"; }
version=$(part MAJOR include/velkmsg.h).$(part MINOR include/velkmsg.h).$(part PATCH include/velkmsg.h)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in include/velkmsg.h"
major=${version%%.*}

echo "== build the packages =="
rm -rf build/deb/packages
nice -n 10 cmake --workflow --preset deb >/dev/null
debs=(build/deb/packages/libvelkmsg${major}_"${version}"_*.deb build/deb/packages/libvelkmsg-dev_"${version}"_*.deb
      build/deb/packages/velkmsg_"${version}"_*.deb)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || fail "missing $deb"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb does not carry version $version"
done

echo "== lintian =="
# Errors fail the run; warnings are shown.
status=0
report=$(lintian --fail-on error "${debs[@]}" 2>&1) || status=$?
grep -v '^running with root privileges' <<<"$report" || true
[ "$status" -eq 0 ] || fail "lintian reports errors"

echo "== extract into a temporary root and consume =="
root=$work/root
for deb in "${debs[@]}"; do dpkg -x "$deb" "$root"; done
libdir=$(cd "$root/usr/lib" && echo */libvelkmsg.so."$major")
libdir=$root/usr/lib/${libdir%/*}
[ -f "$libdir/libvelkmsg.so.$version" ] || fail "libvelkmsg.so.$version is not in $libdir"
dynamic=$(readelf -d "$libdir/libvelkmsg.so.$version")
grep -q "SONAME.*\[libvelkmsg\.so\.$major\]" <<<"$dynamic" || fail "libvelkmsg's SONAME is not libvelkmsg.so.$major"
grep -qx "Version: $version" "$libdir/pkgconfig/velkmsg.pc" || fail "velkmsg.pc does not carry $version"
grep -q "PACKAGE_VERSION \"$version\"" "$libdir/cmake/velkmsg/velkmsgConfigVersion.cmake" ||
  fail "the CMake package does not carry $version"
for file in share/man/man1/velkmsg.1.gz share/bash-completion/completions/velkmsg; do
  [ -f "$root/usr/$file" ] || fail "the tool's package lacks /usr/$file"
done
header=$root/usr/include/velkmsg.h
[ "$(part MAJOR "$header").$(part MINOR "$header").$(part PATCH "$header")" = "$version" ] ||
  fail "the installed velkmsg.h does not say $version"
grep -q "^Copyright: .* the velkmsg authors" "$root/usr/share/doc/$(dpkg-deb -f "${debs[0]}" Package)/copyright" ||
  fail "the runtime package's copyright file does not name the authors"
grep -q "^License: MIT" "$root/usr/share/doc/$(dpkg-deb -f "${debs[0]}" Package)/copyright" ||
  fail "the runtime package's copyright file does not give the MIT licence"
[ "$(LD_LIBRARY_PATH=$libdir "$root/usr/bin/velkmsg" --version)" = "$version" ] ||
  fail "velkmsg --version does not print $version"

# find_package, with the root's /usr as the prefix.
cmake -S tests/consumer -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_C_FLAGS="${strict[*]}" -DCMAKE_CXX_FLAGS="${strict[*]}" >/dev/null
nice -n 10 cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake/consumer_c"
LD_LIBRARY_PATH=$libdir "$work/cmake/consumer_cpp"

# pkg-config, with the root's .pc files on PKG_CONFIG_PATH.
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046 # the flags are meant to split into words
cc -std=c11 "${strict[@]}" tests/consumer/consumer.c -o "$work/consumer_c" $(pkg-config --cflags --libs velkmsg)
# shellcheck disable=SC2046
c++ -std=c++20 "${strict[@]}" tests/consumer/consumer.cpp -o "$work/consumer_cpp" $(pkg-config --cflags --libs velkmsg)
LD_LIBRARY_PATH=$libdir "$work/consumer_c"
LD_LIBRARY_PATH=$libdir "$work/consumer_cpp"
for exe in "$work/cmake/consumer_c" "$work/consumer_c"; do
  deps=$(LD_LIBRARY_PATH=$libdir ldd "$exe")
  grep -q "libvelkmsg\.so\.$major => $libdir/" <<<"$deps" || fail "$exe does not load libvelkmsg from the extracted root"
done
echo "packages pass: ${debs[*]##*/}"
