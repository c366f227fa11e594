#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark (preset bench) and runs it; the arguments go to velkmsg-bench.
# Prints the ratio tables and the peak heap at the end; the raw results stay in
# build/bench/results/ (main-<round>.json and plain-list-<round>.json).
#   scripts/run-bench.sh                      # full run: 7 rounds, every row once per round, fastest of each
#   scripts/run-bench.sh --smoke              # a smoke pass: every row briefly, one round; then the
#                                             # Python and JavaScript benchmarks' smoke passes too
#   scripts/run-bench.sh --many_max=1000 --benchmark_min_time=0.002   # the C++ smoke pass alone
# Only a full run judges the goal (every row below 1.0x the best peer) and exits 1 when a row
# misses it; a run given arguments is a smoke or partial pass and fails only when the bench does
# (a round trip that does not hold, a build that breaks), never on timing.
# BENCH_ROUNDS=N sets the number of rounds.
# BENCH_BEFORE=DIR: a directory holding the libraries as they were before a change
# (libvelkmsg.so.1 and libvelksupport.so.1, e.g. an older checkout's build/bench): each
# round then runs velkmsg's rows once more over them, and a before/after table is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j2
args=()
smoke=false
for a in "$@"; do
  if [ "$a" = --smoke ]; then
    smoke=true
    args+=(--many_max=1000 --benchmark_min_time=0.002)
  else
    args+=("$a")
  fi
done
rounds=${BENCH_ROUNDS:-1}
judge=(--smoke)
if [ ${#args[@]} -eq 0 ]; then
  judge=()
  # Every row once per round, the rows in random order, so that a slow spell
  # of a shared machine cannot fall on one row alone; the tables take each
  # row's fastest round.
  rounds=${BENCH_ROUNDS:-7}
  args=(--benchmark_enable_random_interleaving=true)
fi
bench=build/bench/bench
out=build/bench/results
mkdir -p "$out"
rm -f "$out"/*.json
# After each main run, velkmsg's rows again over a host's plain list (one malloc
# per node) in place of the stand-in's pooled nodes: the same libvelkmsg finds
# the plain list's libvelksupport.so.1 first. The two runs alternate, so both
# meet the machine's fast and slow spells alike. Each run records which support
# library it loaded, and ratios.py refuses plain-list runs that loaded the
# stand-in. (A --benchmark_filter among the arguments applies to the main runs only.)
plain=$PWD/$bench/plainlist
for round in $(seq "$rounds"); do
  nice -n 10 "$bench/velkmsg-bench" --benchmark_out="$out/main-$round.json" \
    --benchmark_out_format=json "${args[@]}"
  LD_LIBRARY_PATH=$plain${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} nice -n 10 "$bench/velkmsg-bench" \
    --benchmark_out="$out/plain-list-$round.json" --benchmark_out_format=json "${args[@]}" \
    '--benchmark_filter=/velkmsg$'
  if [ -n "${BENCH_BEFORE:-}" ]; then
    LD_LIBRARY_PATH=$BENCH_BEFORE${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} nice -n 10 "$bench/velkmsg-bench" \
      --benchmark_out="$out/before-$round.json" --benchmark_out_format=json "${args[@]}" \
      '--benchmark_filter=/velkmsg$'
  fi
done
echo
before=()
if [ -n "${BENCH_BEFORE:-}" ]; then
  before=(--before "$out"/before-*.json)
fi
status=0
python3 bench/ratios.py "${judge[@]}" "$out"/main-*.json --plain-list "$out"/plain-list-*.json "${before[@]}" || status=$?
echo
"$bench/velkmsg-peak-memory"
LD_LIBRARY_PATH=$plain${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$bench/velkmsg-peak-memory" \
  '--velkmsg_as=velkmsg (plain list)'

if $smoke; then
  # The Python package built and installed as scripts/python-test.sh does (Debian's interpreter,
  # whose python3-* packages hold the peers), its benchmark run from outside the tree; then the
  # JavaScript one over js/'s locked dev dependencies (scripts/install-js-deps.sh).
  echo
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  /usr/bin/python3 -m venv --system-site-packages "$work/venv"
  VELKMSG_WERROR=1 "$work/venv/bin/python" -m pip install --quiet --no-build-isolation --no-index ./python
  (cd "$work" && "$work/venv/bin/python" "$OLDPWD/python/bench/bench.py" --smoke)
  echo
  (cd js && node bench/bench.js --smoke)
fi
exit "$status"
