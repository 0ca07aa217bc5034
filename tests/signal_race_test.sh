#!/usr/bin/env bash
# A signal that comes just after the temporary output file is created, and
# before the program has recorded its name, must still find it recorded:
# the program, replacing a file (a new one is written without a name), is
# held by gdb where the temporary file's creation returns, sent SIGTERM
# there, and let go.  It must end by the signal, leave no temporary file,
# and leave the old file as it was.
#
#   signal_race_test.sh PROGRAM PICTURE
#
# Exits 77 (skipped) without gdb.
set -euo pipefail
program=$1 picture=$2
command -v gdb > /dev/null || { echo "skipped: no gdb"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo old > "$work/out.ppm"
gdb -batch -nx -q \
    -ex 'set breakpoint pending on' -ex 'handle SIGTERM nostop noprint pass' \
    -ex 'break vn_open_temporary' -ex "run -o $work/out.ppm $picture > /dev/null" -ex 'finish' \
    -ex 'python import os, gdb; pid = gdb.selected_inferior().pid; pid > 0 and os.kill(pid, 15)' \
    -ex 'continue' "$program" > "$work/gdb.log" 2>&1 || true
grep -q 'Breakpoint 1' "$work/gdb.log" || { cat "$work/gdb.log"; echo "FAIL: never held where the temporary file is made"; exit 1; }
grep -q 'terminated with signal SIGTERM' "$work/gdb.log" ||
    { cat "$work/gdb.log"; echo "FAIL: the program did not end by SIGTERM"; exit 1; }
left=$(cd "$work" && ls -A | grep -v '^gdb.log$\|^out.ppm$' || true)
[[ -z $left ]] || { echo "FAIL: left behind: $left"; exit 1; }
[[ $(cat "$work/out.ppm") == old ]] || { echo "FAIL: the old file was changed"; exit 1; }
echo "held where the temporary file is made and terminated: no temporary file left"
