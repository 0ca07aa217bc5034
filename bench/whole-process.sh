#!/usr/bin/env bash
# Whole-process cost of one conversion, on every path, against the floor (a
# program that reads the input and writes an output of the same size the
# way spuconv does, converting nothing) and against cat of the output:
# median times, instructions (callgrind) and peak memory; then PNG against
# ImageMagick, in time (hyperfine) and in size.
#
# The three commands of a path run in turn, one run of each after another
# (bench/interleave.py): on a shared machine whose speed drifts from second
# to second, runs of one command after all of another's would measure the
# drift as much as the programs.
#
#   bench/whole-process.sh [BUILD_DIR]      (default: build)
#
# ROUNDS, RUNS and WARMUP in the environment change how long it times.
# Builds nothing; needs hyperfine, valgrind, python3 and, for the last
# part, ImageMagick's convert.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
program=$build/spuconv floor=$build/bench/spuconv-floor floor_png=$build/bench/spuconv-floor-png
peak_rss=$build/bench/spuconv-peak-rss
rounds=${ROUNDS:-5} runs=${RUNS:-200} warmup=${WARMUP:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A random uncompressed picture; a random picture that the packed kinds can
# hold (3-bit words, entries 0 and 15 black), packed three ways: random
# bitmaps pack worst, so these are the slowest packed files there are.
head -c 51104 /dev/urandom > "$work/random.spu"
python3 - "$work/packable.spu" <<'PY'
import os, struct, sys
screen = os.urandom(32000)
words = [0 if slot % 16 in (0, 15) else w & 0x0777
         for slot, w in zip(list(range(48)) * 199, struct.unpack(">9552H", os.urandom(19104)))]
open(sys.argv[1], "wb").write(screen + struct.pack(">9552H", *words))
PY
python3 "$source_dir/tools/pack_picture.py" spc --atari "$work/packable.spu" "$work/random.spc"
python3 "$source_dir/tools/pack_picture.py" sps --atari "$work/packable.spu" "$work/columns.sps"
python3 "$source_dir/tools/pack_picture.py" sps-planes "$work/packable.spu" "$work/planes.sps"
cp "$source_dir/examples/demo.spu" "$work/demo.spu"

# name | spuconv's arguments | its input
paths=(
    "uncompressed -> PPM|$work/random.spu|$work/random.spu"
    "compressed -> PPM|$work/random.spc|$work/random.spc"
    "smooshed, columns -> PPM|$work/columns.sps|$work/columns.sps"
    "smooshed, planes -> PPM|$work/planes.sps|$work/planes.sps"
    "demo (indexed) -> PNG|--to=png $work/demo.spu|$work/demo.spu"
    "uncompressed (RGB) -> PNG|--to=png $work/random.spu|$work/random.spu"
)

instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" \
        > /dev/null 2> "$work/callgrind.log"
    sed -n 's/.*Collected : //p' "$work/callgrind.log"
}
# Peak memory, exact (bench/peak_rss.cpp: GNU time's figure comes from
# page counts that the kernel keeps per processor and reads low by up to
# 124 KiB per kind of page), the median of 9 runs.  A fault in a program's
# code maps the pages around it that the page cache holds, so the binary is
# read into the cache first: then every program is measured alike, from one
# run to the next.
peak_kib() {
    cat "$1" > /dev/null
    for _ in 1 2 3 4 5 6 7 8 9; do "$peak_rss" "$@" 2>&1 > /dev/null; done | sort -n | sed -n 5p
}

echo "== every path: $rounds rounds of $runs runs each, in turn, after $warmup warm-up runs"
: > "$work/results"
for entry in "${paths[@]}"; do
    IFS='|' read -r name arguments input <<< "$entry"
    # shellcheck disable=SC2086
    "$program" $arguments > "$work/output"
    output_size=$(stat -c %s "$work/output")
    input_size=$(stat -c %s "$input")
    floor_command="$floor $input $input_size $output_size"
    for round in $(seq "$rounds"); do
        python3 "$source_dir/bench/interleave.py" "$runs" "$warmup" "$work/round-$round.json" \
            "spuconv=$program $arguments" "floor=$floor_command" "cat=$(command -v cat) $work/output"
    done
    # shellcheck disable=SC2086
    spuconv_instructions=$(instructions "$program" $arguments)
    deflate=$(callgrind_annotate --inclusive=yes "$work/callgrind.out" 2>/dev/null |
        sed -n 's/^ *\([0-9,]*\) .*:deflate \[.*/\1/p' | head -n 1 | tr -d ,)
    # shellcheck disable=SC2086
    floor_instructions=$(instructions $floor_command)
    # shellcheck disable=SC2086
    spuconv_kib=$(peak_kib "$program" $arguments)
    # shellcheck disable=SC2086
    floor_kib=$(peak_kib $floor_command)
    # shellcheck disable=SC2086
    floor_png_kib=$(peak_kib $floor_png ${floor_command#"$floor"})
    python3 - "$name" "$spuconv_instructions" "$floor_instructions" "${deflate:-0}" \
        "$spuconv_kib" "$floor_kib" "$floor_png_kib" "$work"/round-*.json >> "$work/results" <<'PY'
import json, statistics, sys
name, spuconv_i, floor_i, deflate, spuconv_kib, floor_kib, floor_png_kib, *rounds = sys.argv[1:]
to_floor, to_cat, medians = [], [], []
for path in rounds:
    m = {r["command"]: r["median"] for r in json.load(open(path))["results"]}
    to_floor.append(m["spuconv"] / m["floor"])
    to_cat.append(m["spuconv"] / m["cat"])
    medians.append(m)
spuconv_i, floor_i, deflate = (int(v.replace(",", "")) for v in (spuconv_i, floor_i, deflate))
png = name.endswith("PNG")
rest = spuconv_i - deflate - floor_i
print("|".join([
    name,
    f"{statistics.median(to_floor):.2f}",
    f"{statistics.median(to_cat):.2f}",
    f"{statistics.median(m['spuconv'] for m in medians) * 1e6:.0f} / "
    f"{statistics.median(m['floor'] for m in medians) * 1e6:.0f} us",
    f"{spuconv_i:,} ({floor_i:,} floor)",
    f"deflate {deflate:,}, the rest {rest:,} = {100 * rest / deflate:.0f} %" if png and deflate else "",
    f"{spuconv_kib} / {floor_kib} KiB ({int(spuconv_kib) - int(floor_kib):+d})",
    f"{floor_png_kib} KiB ({int(spuconv_kib) - int(floor_png_kib):+d})",
]))
PY
    rm -f "$work"/round-*.json
done
python3 - "$work/results" <<'PY'
import sys
rows = [line.rstrip("\n").split("|") for line in open(sys.argv[1])]
head = ["path", "time / floor", "time / cat", "median spuconv / floor", "instructions",
        "PNG: deflate and the rest", "peak RSS spuconv / floor",
        "floor with the PNG encoder linked"]
print("| " + " | ".join(head) + " |")
print("|" + "---|" * len(head))
for row in rows:
    print("| " + " | ".join(row) + " |")
PY

if command -v convert > /dev/null; then
    echo
    echo "== PNG against ImageMagick: time of a whole conversion to a PNG file, and size"
    hyperfine --warmup 10 --runs 50 --style=none --export-json "$work/magick.json" \
        --command-name "spuconv -o" "$program -o $work/spuconv.png $work/demo.spu" \
        --command-name "spuconv | convert" \
        "$program $work/demo.spu | convert ppm:- $work/magick.png" > /dev/null 2>&1
    python3 - "$work/magick.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"{r['command']}: median {r['median'] * 1e3:.2f} ms")
PY
    echo "| picture | spuconv | convert | convert -quality 95 | convert compression-level=9 |"
    echo "|---|---|---|---|---|"
    for picture in "$source_dir"/examples/*.sp[ucs]; do
        "$program" -o "$work/ours.png" "$picture"
        "$program" "$picture" > "$work/picture.ppm"
        convert "ppm:$work/picture.ppm" "$work/im.png"
        convert "ppm:$work/picture.ppm" -quality 95 "$work/im95.png"
        convert "ppm:$work/picture.ppm" -define png:compression-level=9 "$work/im9.png"
        echo "| $(basename "$picture") | $(stat -c %s "$work/ours.png") | $(stat -c %s "$work/im.png")" \
            "| $(stat -c %s "$work/im95.png") | $(stat -c %s "$work/im9.png") |"
    done
fi
