# SPDX-License-Identifier: MIT
# Sourced by scripts/check.sh and .ci/run: `step NAME COMMAND...` runs one step
# of a long run under a heading and then prints how long it took, so that a
# slow run shows which step to look at.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name =="
  "$@"
  echo "== $name: $((SECONDS - start)) s =="
}
