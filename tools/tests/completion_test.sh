#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the bash completion for velkmsg on a few command lines and compares what
# it offers. Usage: completion_test.sh path/to/velkmsg.bash
set -u
source "$1"
cd "$(mktemp -d)" && touch block.bin other.bin
status=0
expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _velkmsg
    local got
    got=
    if ((${#COMPREPLY[@]})); then
        got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
    fi
    if [[ $got != "$want" ]]; then
        echo "[$*]: offered '$got', expected '$want'"
        status=1
    fi
}
expect '--help --version batch check decode encode get ' velkmsg ''
expect 'encode ' velkmsg en
expect '--field-file --force ' velkmsg encode --f
expect '--body-out ' velkmsg decode --body
expect '--help --max-bytes --max-fields --quiet -q ' velkmsg check -
expect '--help --max-bytes --max-fields --name --null -0 -n ' velkmsg get -
expect 'block.bin ' velkmsg check b
expect 'block.bin other.bin ' velkmsg decode ''
expect 'block.bin ' velkmsg encode a=1 -o bl
expect '' velkmsg encode a=1 ''
expect '' velkmsg get ''
expect 'block.bin other.bin ' velkmsg get a ''
expect '' velkmsg get --max-fields 3 ''
expect '' velkmsg check --max-bytes ''
expect 'block.bin other.bin ' velkmsg get --max-bytes 9 a ''
expect '--help ' velkmsg batch -
expect '' velkmsg batch ''
exit $status
