#!/usr/bin/env bash
# The shared library's interface against its committed description
# (library/abi): a change to a function, a type or a size of the interface
# is reported.  After a change made on purpose (and the SONAME's number
# raised where it breaks callers), describe it anew:
#
#   abidw --headers-dir library/include --drop-private-types --no-show-locs \
#       --no-corpus-path --no-comp-dir-path \
#       --out-file library/abi/libspectrum512.so.1.abi build/libspectrum512.so.1
#
#   abi_test.sh LIBRARY SOURCE_DIR
set -euo pipefail
library=$1 source=$2
command -v abidiff > /dev/null || { echo "skipped: no abidiff"; exit 77; }
abidiff "$source/library/abi/libspectrum512.so.1.abi" "$library" ||
    { echo "FAIL: the interface differs from library/abi/libspectrum512.so.1.abi"; exit 1; }
echo "the interface is the one described in library/abi"
