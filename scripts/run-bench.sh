#!/usr/bin/env bash
# Builds the benchmark (preset bench) and runs it; the arguments go to velkmsg-bench.
# Prints the ratio tables and the peak heap at the end; the raw results stay in
# build/bench/results.json and build/bench/results-plain-list.json.
#   scripts/run-bench.sh                      # full run: 7 interleaved repetitions, fastest of each
#   scripts/run-bench.sh --many_max=1000 --benchmark_min_time=0.01   # a quick smoke pass
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j2
args=("$@")
if [ ${#args[@]} -eq 0 ]; then
  # Repetitions of all rows interleaved in random order, so that a slow spell
  # of a shared machine cannot fall on one row alone; the table takes each
  # row's fastest repetition.
  args=(--benchmark_repetitions=7 --benchmark_enable_random_interleaving=true)
fi
bench=build/bench/bench
nice -n 10 "$bench/velkmsg-bench" --benchmark_out=build/bench/results.json \
  --benchmark_out_format=json "${args[@]}"
# velkmsg's rows again over a host's plain list (one malloc per node) in place of
# the stand-in's pooled nodes: the same libvelkmsg finds the plain list's
# libvelksupport.so.1 first. The run records which one it loaded, and ratios.py
# refuses a run that loaded the stand-in again. (A --benchmark_filter among the
# arguments applies to the first run only.)
plain=$PWD/$bench/plainlist
LD_LIBRARY_PATH=$plain${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} nice -n 10 "$bench/velkmsg-bench" \
  --benchmark_out=build/bench/results-plain-list.json --benchmark_out_format=json "${args[@]}" \
  '--benchmark_filter=/velkmsg$'
echo
python3 bench/ratios.py build/bench/results.json --plain-list build/bench/results-plain-list.json
echo
"$bench/velkmsg-peak-memory"
LD_LIBRARY_PATH=$plain${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} "$bench/velkmsg-peak-memory" \
  '--velkmsg_as=velkmsg (plain list)'
