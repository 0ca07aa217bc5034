#!/bin/bash
# Compares two builds of spuconv on inputs, in every reading and output
# option set and in making pictures: standard output, standard error and
# status must be the same.  For changes that must not change what users get.
#
#   tools/compare-builds.sh OLD_SPUCONV NEW_SPUCONV FILE...
old=$1 new=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0 bad=0
for f in "$@"; do
  for from in auto spu spc sps; do for pal in st ste auto; do for to in ppm png; do
    a=$("$old" --from=$from --palette=$pal --to=$to "$f" 2>$work/ea | sha1sum; echo "${PIPESTATUS[0]}")
    b=$("$new" --from=$from --palette=$pal --to=$to "$f" 2>$work/eb | sha1sum; echo "${PIPESTATUS[0]}")
    n=$((n+1))
    if [[ $a != "$b" ]] || ! cmp -s $work/ea $work/eb; then bad=$((bad+1)); echo "DIFF $f $from $pal $to"; fi
  done; done; done
  for to in spu spc sps; do for extra in "" "--all-entries" "--palette=ste"; do
    a=$("$old" --to=$to $extra "$f" 2>$work/ea | sha1sum; echo "${PIPESTATUS[0]}")
    b=$("$new" --to=$to $extra "$f" 2>$work/eb | sha1sum; echo "${PIPESTATUS[0]}")
    n=$((n+1))
    if [[ $a != "$b" ]] || ! cmp -s $work/ea $work/eb; then bad=$((bad+1)); echo "DIFF $f make $to $extra"; fi
  done; done
done
echo "$n runs, $bad differ"
