#!/usr/bin/env bash
# Builds the benchmark (preset bench) and runs it; the arguments go to velkmsg-bench.
# Prints the ratio table at the end; the raw results stay in build/bench/results.json.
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
nice -n 10 build/bench/bench/velkmsg-bench --benchmark_out=build/bench/results.json \
  --benchmark_out_format=json "${args[@]}"
python3 bench/ratios.py build/bench/results.json
