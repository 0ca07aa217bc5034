#!/usr/bin/env bash
# ImageMagick (and GraphicsMagick) through the installed delegates: with share/spuconv in
# MAGICK_CONFIGURE_PATH, "convert" reads every example exactly as the
# program writes it (the palette reading it asks for), and makes each kind
# from an image: the picture of a Spectrum picture's own pixels comes back
# exactly, and a JPEG becomes a picture the program reads.  The prefix
# holds a space, a dollar and a percent sign.
#
#   imagemagick_test.sh BUILD_DIR SOURCE_DIR
#
# Exits 77 (skipped) without ImageMagick.
# GraphicsMagick (gm convert) is checked the same way where it is installed.
set -euo pipefail
build=$1 source=$2
compare=/usr/bin/compare-im6.q16
[[ -x /usr/bin/convert-im6.q16 && -x $compare ]] || { echo "skipped: no ImageMagick 6"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/pre fix \$x 100%"
cmake --install "$build" --prefix "$prefix" --component spuconv > /dev/null
export MAGICK_CONFIGURE_PATH="$prefix/share/spuconv"
spuconv=$build/spuconv
cd "$work"

same() { # same pixels, as ImageMagick counts them
    local differ
    differ=$("$compare" -metric AE "$1" "$2" null: 2>&1) || true
    [[ $differ == 0 ]] || { echo "FAIL: $1 and $2 differ in $differ pixels"; exit 1; }
}

check() { # the checks with one program: convert-im6.q16, or gm convert
    local convert=("$@")
    for example in "$source"/examples/*.sp[ucs]; do
        name=$(basename "$example")
        cp "$example" "$name"
        "${convert[@]}" "$name" "$name.png"
        "$spuconv" --palette=auto -o "$name.expected.png" "$name"
        same "$name.png" "$name.expected.png"
        echo "${convert[*]} $name $name.png: exact"
    done

    "$spuconv" -o family.png "$source/examples/family.spu"
    /usr/bin/convert-im6.q16 "$source/docs/chelsea.png" -quality 90 photo.jpg
    for kind in spu spc sps; do
        "${convert[@]}" family.png "made.$kind"
        "$spuconv" -o "made.$kind.png" "made.$kind"
        same "made.$kind.png" family.png
        "${convert[@]}" photo.jpg "photo.$kind"
        "$spuconv" -o /dev/null "photo.$kind" 2> error || { cat error; echo "FAIL: photo.$kind"; exit 1; }
        case $kind in
        spu) [[ $(stat -c %s "photo.$kind") == 51104 ]] ;;
        *) [[ $(head -c 4 "photo.$kind" | od -An -tx1) == " 53 50 00 00" ]] ;;
        esac || { echo "FAIL: photo.$kind is not of its kind"; exit 1; }
        echo "${convert[*]} into .$kind: a picture's own pixels exactly, a photo readable"
    done
}
check /usr/bin/convert-im6.q16
if [[ -x /usr/bin/gm ]]; then check /usr/bin/gm convert; else echo "GraphicsMagick: not installed"; fi
