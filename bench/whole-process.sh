#!/usr/bin/env bash
# Whole-process cost of one conversion against cat of a file of the output's
# size: median times (hyperfine), instructions (callgrind) and peak memory.
#
#   bench/whole-process.sh [path/to/spuconv]      (default: build/spuconv)
#
# Builds nothing; needs hyperfine, valgrind and GNU time (/usr/bin/time).
set -euo pipefail

program=$(realpath "${1:-build/spuconv}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c 51104 /dev/urandom > "$work/random.spu"
head -c 192013 /dev/urandom > "$work/output-sized.ppm"
"$program" "$work/random.spu" > /dev/null

echo "== time: hyperfine, medians"
hyperfine --shell=none --warmup 100 --runs 1000 --export-json "$work/times.json" \
    --command-name spuconv "$program $work/random.spu" \
    --command-name cat "cat $work/output-sized.ppm" --output=null
python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
spuconv, cat = results["spuconv"], results["cat"]
print(f"median spuconv {spuconv * 1e6:.0f} us, cat {cat * 1e6:.0f} us, ratio {spuconv / cat:.2f} (target <= 1.0)")
PY

echo "== instructions: callgrind, one whole process"
valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    "$program" "$work/random.spu" > /dev/null 2> "$work/callgrind.log"
instructions=$(sed -n 's/.*Collected : //p' "$work/callgrind.log")
echo "instructions: $instructions (target <= 2500000)"

echo "== peak resident memory"
spuconv_kb=$(/usr/bin/time -f %M "$program" "$work/random.spu" 2>&1 > /dev/null)
cat_kb=$(/usr/bin/time -f %M cat "$work/output-sized.ppm" 2>&1 > /dev/null)
echo "peak RSS spuconv ${spuconv_kb} KiB, cat ${cat_kb} KiB (target: spuconv <= cat)"
