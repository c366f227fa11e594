#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Python package's sdist, builds a wheel from it with pip, offline and away from the
# clone (so the sdist is known to carry all it needs), installs that wheel into a fresh virtual
# environment and runs the package's tests there, warnings as errors. The interpreter is Debian's /usr/bin/python3, whatever python3
# comes first on PATH: Debian's python3-pytest and python3-hypothesis serve it alone
# (python/README.md, "Which Python"). VELKMSG_PYTHON names another; VELKMSG_TOOL the velkmsg tool
# the tests compare with (default build/dev/tools/velkmsg, built here when missing).
# Then the same tests again with the extension built under AddressSanitizer and
# UndefinedBehaviorSanitizer (the runtimes preloaded into the interpreter), all but the
# memory-flatness tests, whose numbers the sanitizer's own bookkeeping would swamp. pytest
# captures only Python's streams there, so that a sanitizer's report reaches the terminal.
# When python3 on PATH is another interpreter, the package is also installed into a venv of it
# and its README example run, so the README's install command is known to work there too.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${VELKMSG_PYTHON:-/usr/bin/python3}
tool=${VELKMSG_TOOL:-$PWD/build/dev/tools/velkmsg}
if [ ! -x "$tool" ]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target velkmsg_tool
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

install() { # $1 interpreter, $2 venv folder, $3 what to install (default ./python)
  "$1" -m venv --system-site-packages "$2"
  VELKMSG_WERROR=1 "$2/bin/python" -m pip install --quiet --no-build-isolation --no-index "${3:-./python}"
}
from_sdist() { # $1 interpreter; prints the wheel built from a fresh sdist
  mkdir -p "$work/dist"
  local sdist
  sdist=$(cd python && "$1" -c 'import sys; sys.path.insert(0, "build_backend")
import velkmsg_build; print(velkmsg_build.build_sdist(sys.argv[1]))' "$work/dist")
  (cd "$work/dist" && VELKMSG_WERROR=1 "$1" -m pip wheel --quiet --no-build-isolation --no-index --no-deps \
    -w "$work/dist" "$work/dist/$sdist" >&2)
  ls "$work"/dist/velkmsg-*.whl
}
run_tests() { # $1 venv folder, then pytest's arguments
  local venv=$1
  shift
  # From the tests folder, so that only the installed package can be imported.
  (cd python/tests && VELKMSG_STRICT=1 VELKMSG_TOOL="$tool" PYTHONDONTWRITEBYTECODE=1 \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@" .)
}

echo "== python: $("$python" -c 'import sys; print(sys.executable, sys.version.split()[0])') =="
install "$python" "$work/venv" "$(from_sdist "$python")"
run_tests "$work/venv"

echo "== python, under ASan and UBSan =="
sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
CXX="${CXX:-g++} $sanitize" install "$python" "$work/asan-venv"
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" ASAN_OPTIONS=detect_leaks=0 \
  run_tests "$work/asan-venv" --capture=sys \
  -k "not test_no_reference_or_memory_leaks and not test_a_million_cycles_keep_memory_flat"

path_python=$(command -v python3 || true)
if [ -n "$path_python" ] && [ "$("$path_python" -c 'import sys; print(sys.executable)')" != "$("$python" -c 'import sys; print(sys.executable)')" ]; then
  echo "== python3 on PATH: $("$path_python" -c 'import sys; print(sys.executable, sys.version.split()[0])') =="
  install "$path_python" "$work/path-venv"
  (cd python && sed -n '/^```python$/,/^```$/p' README.md | sed '1d;$d' | "$work/path-venv/bin/python" -)
fi
