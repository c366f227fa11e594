#!/usr/bin/env bash
# Builds the benchmark (preset bench) and runs it; the arguments go to velkmsg-bench.
# Prints the ratio table at the end; the raw results stay in build/bench/results.json.
#   scripts/run-bench.sh                      # full run: 5 repetitions, medians
#   scripts/run-bench.sh --many_max=1000 --benchmark_min_time=0.01   # a quick smoke pass
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j2
args=("$@")
if [ ${#args[@]} -eq 0 ]; then
  args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)
fi
nice -n 10 build/bench/bench/velkmsg-bench --benchmark_out=build/bench/results.json \
  --benchmark_out_format=json "${args[@]}"
python3 bench/ratios.py build/bench/results.json
