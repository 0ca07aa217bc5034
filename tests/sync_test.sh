#!/usr/bin/env bash
# An output that replaces a file reaches the disk before its name does, so
# that after a power loss the old file or the new one is there, never an
# empty one; a new output is not synced (a run of thousands stays fast).
# The system calls that write and name each output, as strace sees them,
# for a single conversion and a run with -d, each new and then replacing.
#
#   sync_test.sh PROGRAM PICTURE
#
# Exits 77 (skipped) without strace.
set -euo pipefail
program=$1 picture=$2
command -v strace > /dev/null || { echo "skipped: no strace"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The calls that sync and name files, in order, on one line.
calls() {
    strace -f -qq -o trace -e trace=fsync,fdatasync,sync_file_range,rename,renameat,renameat2,linkat \
        "$program" "$@" > /dev/null
    grep -oE '(fsync|fdatasync|sync_file_range|rename[a-z0-9]*|linkat)\(' trace |
        sed -e 's/($//' -e 's/^rename.*/rename/' | paste -sd' ' -
}
expect() {
    local what=$1 wanted=$2
    shift 2
    local got
    got=$(calls "$@")
    if [ "$got" != "$wanted" ]; then
        echo "FAIL: $what: '$got', not '$wanted'"
        exit 1
    fi
    echo "$what: $got"
}

expect "a new file" "linkat" -o out.png "$picture"
expect "a replaced file" "fsync rename" -o out.png "$picture"
mkdir many
# New outputs of -d are named once complete (linkat), or renamed where the
# file system has no unnamed files: never synced.
got=$(calls -d many "$picture")
case "$got" in
linkat | rename) echo "a new file of a run: $got" ;;
*) echo "FAIL: a new file of a run: '$got'"; exit 1 ;;
esac
expect "a replaced file of a run" "fsync rename" -d many "$picture"
