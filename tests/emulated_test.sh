#!/usr/bin/env bash
# The program on processors that lack what the faster code is compiled for,
# emulated by qemu: AVX2 without POPCNT and BMI2, and no AVX2 at all.  Each
# converts every example, in every reading and format, to the bytes the
# program gives here.
#
#   emulated_test.sh PROGRAM EXAMPLES_DIR
#
# Exits 77 (skipped) without qemu-x86_64 or on another processor.
set -euo pipefail
program=$1 examples=$2
command -v qemu-x86_64 > /dev/null || { echo "skipped: no qemu-x86_64"; exit 77; }
[[ $(uname -m) == x86_64 ]] || { echo "skipped: not an x86-64 machine"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0 runs=0
for cpu in Haswell,-popcnt,-bmi2 Nehalem; do
    for picture in "$examples"/*.sp[ucs]; do
        for arguments in "--palette=st" "--palette=auto" "--palette=ste --to=png"; do
            # shellcheck disable=SC2086
            "$program" $arguments "$picture" > "$work/native"
            # shellcheck disable=SC2086
            if ! qemu-x86_64 -cpu "$cpu" "$program" $arguments "$picture" > "$work/emulated" \
                2> "$work/errors" || ! cmp -s "$work/native" "$work/emulated"; then
                echo "FAIL: $cpu: $(basename "$picture") $arguments: $(grep -v '^qemu-x86_64: warning' "$work/errors")"
                failed=$((failed + 1))
            fi
            runs=$((runs + 1))
        done
    done
done
echo "$((runs - failed)) passed, $failed failed"
((failed == 0))
