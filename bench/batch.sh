#!/usr/bin/env bash
# Many pictures in one run against one process a picture: 1,000 pictures
# of mixed kinds (the examples, and the family picture packed both ways by
# tools/pack_picture.py), to PPM and to PNG:
#
#   one process a picture, in turn (xargs -n 1)   against  -j 1
#   -j 1                                           against  -j 8
#   xargs -P N, one process a picture              against  -j N
#
# where N is the processors this shell may use.  Each command runs ROUNDS
# times (default 5), in turn with the others, and its best wall time is
# shown; the output folder is emptied before each run, outside the timing.
#
#   bench/batch.sh [BUILD_DIR]      (default: build)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-build}")
program=$build/spuconv
rounds=${ROUNDS:-5}
count=${COUNT:-1000}
processors=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pool=("$source_dir"/examples/*.sp?)
python3 "$source_dir/tools/pack_picture.py" spc "$source_dir/examples/family.spu" "$work/family-packed.spc"
python3 "$source_dir/tools/pack_picture.py" sps "$source_dir/examples/family.spu" "$work/family-packed.sps"
python3 "$source_dir/tools/pack_picture.py" sps-planes "$source_dir/examples/family.spu" \
    "$work/family-packed-planes.sps"
pool+=("$work/family-packed.spc" "$work/family-packed.sps" "$work/family-packed-planes.sps")
mkdir "$work/pictures"
for ((k = 0; k < count; k++)); do
    source=${pool[k % ${#pool[@]}]}
    cp "$source" "$(printf '%s/pictures/p%04d.%s' "$work" "$k" "${source##*.}")"
done
echo "$count pictures of ${#pool[@]} kinds of file, $processors processors"

# name | command, run in the pictures' folder, writing into $out
commands=(
    "ppm: a process a picture|printf '%s\0' * | xargs -0 -I{} '$program' -o \"\$out/{}.ppm\" {}"
    "ppm: -j 1|'$program' -j 1 --to=ppm -d \"\$out\" *"
    "ppm: -j 8|'$program' -j 8 --to=ppm -d \"\$out\" *"
    "ppm: xargs -P $processors|printf '%s\0' * | xargs -0 -P $processors -I{} '$program' -o \"\$out/{}.ppm\" {}"
    "ppm: -j $processors|'$program' -j $processors --to=ppm -d \"\$out\" *"
    "png: a process a picture|printf '%s\0' * | xargs -0 -I{} '$program' -o \"\$out/{}.png\" {}"
    "png: -j 1|'$program' -j 1 -d \"\$out\" *"
    "png: -j 8|'$program' -j 8 -d \"\$out\" *"
    "png: xargs -P $processors|printf '%s\0' * | xargs -0 -P $processors -I{} '$program' -o \"\$out/{}.png\" {}"
    "png: -j $processors|'$program' -j $processors -d \"\$out\" *"
)
declare -A best
for ((round = 0; round < rounds; round++)); do
    for entry in "${commands[@]}"; do
        name=${entry%%|*} command=${entry#*|}
        out=$work/out
        rm -rf "$out" && mkdir "$out"
        start=$(date +%s%N)
        (cd "$work/pictures" && out=$out bash -c "$command")
        took=$((($(date +%s%N) - start) / 1000))
        [[ -z ${best[$name]:-} || $took -lt ${best[$name]} ]] && best[$name]=$took
        made=$(find "$out" -type f | wc -l)
        [[ $made -eq $count ]] || { echo "$name made $made outputs" >&2; exit 1; }
    done
done
for entry in "${commands[@]}"; do
    name=${entry%%|*}
    printf '%-28s %8.1f ms\n' "$name" "$(echo "${best[$name]} / 1000" | bc -l)"
done
ratio() { echo "scale=2; ${best[$1]} / ${best[$2]}" | bc -l; }
echo "ppm: -j 1 against a process a picture: $(ratio 'ppm: a process a picture' 'ppm: -j 1')x"
echo "png: -j 1 against a process a picture: $(ratio 'png: a process a picture' 'png: -j 1')x"
echo "ppm: -j 8 against -j 1: $(ratio 'ppm: -j 1' 'ppm: -j 8')x"
echo "png: -j 8 against -j 1: $(ratio 'png: -j 1' 'png: -j 8')x"
echo "ppm: -j $processors against xargs -P $processors: $(ratio "ppm: xargs -P $processors" "ppm: -j $processors")x"
echo "png: -j $processors against xargs -P $processors: $(ratio "png: xargs -P $processors" "png: -j $processors")x"
