#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer harnesses (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for a bounded time, starting from its committed corpus in fuzz/corpus/.
#   FUZZ_SECONDS  seconds per harness (default 300)
#   FUZZ_HARNESSES  which harnesses (default: decode operations escape pairs)
#   FUZZ_PRESET  the build (default fuzz; fuzz-portable: the byte loops alone)
# A crash, leak or failed check stops the run and leaves the input that caused it
# in build/<preset>/artifacts/. Once fixed, commit that input to fuzz/corpus/<harness>/
# so every test run replays it. New inputs found along the way go to
# build/<preset>/corpus/ and are not committed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-300}
harnesses=${FUZZ_HARNESSES:-decode operations escape pairs}
preset=${FUZZ_PRESET:-fuzz}
out=build/$preset

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
mkdir -p "$out/artifacts"
for harness in $harnesses; do
  work=$out/corpus/$harness
  log=$out/$harness.log
  mkdir -p "$work"
  echo "== fuzz_$harness for ${seconds}s =="
  if ! "$out/fuzz/fuzz_$harness" -max_total_time="$seconds" -max_len=8192 -timeout=20 \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/$harness-" \
      "$work" "fuzz/corpus/$harness" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$harness failed; the input is in $out/artifacts/ (log: $log)"
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1
  grep -E '^stat::number_of_executed_units' "$log" || true
done
