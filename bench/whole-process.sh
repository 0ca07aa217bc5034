#!/usr/bin/env bash
# Whole-process cost of one conversion against cat of a file of the output's
# size: median times (hyperfine), instructions (callgrind) and peak memory.
#
#   bench/whole-process.sh [path/to/spuconv]      (default: build/spuconv)
#
# ROUNDS, RUNS and WARMUP in the environment change how long it times.
#
# Builds nothing; needs hyperfine, valgrind and GNU time (/usr/bin/time).
set -euo pipefail

program=$(realpath "${1:-build/spuconv}")
rounds=${ROUNDS:-5} runs=${RUNS:-300} warmup=${WARMUP:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c 51104 /dev/urandom > "$work/random.spu"
head -c 192013 /dev/urandom > "$work/output-sized.ppm"
"$program" "$work/random.spu" > /dev/null

# Times on a shared machine drift from second to second, and hyperfine runs
# one command's runs before the other's, so the comparison is made in a few
# rounds, each one hyperfine run of both side by side; the figure is the
# median of the rounds' ratios.
echo "== time: hyperfine medians, $rounds rounds of $runs runs after $warmup warm-up runs"
for round in $(seq "$rounds"); do
    hyperfine --shell=none --warmup "$warmup" --runs "$runs" --output=null --style=none \
        --export-json "$work/round-$round.json" \
        --command-name spuconv "$program $work/random.spu" \
        --command-name cat "cat $work/output-sized.ppm" > "$work/hyperfine.log" 2>&1 ||
        { cat "$work/hyperfine.log"; exit 1; }
done
python3 - "$work"/round-*.json <<'PY'
import json, statistics, sys
ratios = []
for path in sys.argv[1:]:
    medians = {r["command"]: r["median"] for r in json.load(open(path))["results"]}
    ratios.append(medians["spuconv"] / medians["cat"])
    print(f"round: median spuconv {medians['spuconv'] * 1e6:.0f} us, cat {medians['cat'] * 1e6:.0f} us, "
          f"ratio {ratios[-1]:.2f}")
print(f"time ratio spuconv / cat: {statistics.median(ratios):.2f} (median of rounds; target <= 1.0)")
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
