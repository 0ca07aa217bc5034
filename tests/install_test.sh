#!/usr/bin/env bash
# What a user installs: the manual page, `cmake --install`, the Debian package.
#
#   install_test.sh manual|install|deb BUILD_DIR SOURCE_DIR
#
# Exits 77 (skipped) when a tool it needs is not installed.
set -euo pipefail
what=$1 build=$(realpath "$2") source=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

need() { command -v "$1" > /dev/null || { echo "skipped: no $1"; exit 77; }; }
fail() { echo "FAIL: $*"; exit 1; }

# The installed program converts the demo picture exactly as the built one.
check_program() {
    "$1" "$source/examples/demo.spu" > "$work/installed.ppm" || fail "$1 failed"
    "$build/spuconv" "$source/examples/demo.spu" > "$work/built.ppm"
    cmp "$work/installed.ppm" "$work/built.ppm" || fail "$1 converts differently"
}

case $what in
manual)
    need groff
    warnings=$(groff -man -ww -z "$build/spuconv.1" 2>&1) || fail "groff failed"
    [[ -z $warnings ]] || fail "groff warns: $warnings"
    manual=$(groff -man -Tascii -P-cbou "$build/spuconv.1" | sed -n '/^SYNOPSIS/{n;s/^ *//;p;q}')
    help=$("$build/spuconv" --help | sed -n '1s/^usage: //p')
    [[ $manual == "$help" ]] || fail "manual synopsis '$manual', --help '$help'"
    # Every option --help lists has its entry in the manual's OPTIONS.
    options=$(groff -man -Tascii -P-cbou "$build/spuconv.1" | sed -n '/^OPTIONS/,/^EXIT STATUS/p')
    for option in $("$build/spuconv" --help | grep -o -- '--[a-z]*' | sort -u); do
        grep -q -- "$option" <<< "$options" || fail "the manual's OPTIONS do not list $option"
    done
    echo "manual renders cleanly; synopsis: $manual"
    ;;
install)
    cmake --install "$build" --prefix "$work/prefix" > /dev/null
    for file in bin/spuconv share/man/man1/spuconv.1 share/doc/spuconv/README.md \
        share/doc/spuconv/LICENSE share/mime/packages/spuconv.xml \
        share/thumbnailers/spuconv.thumbnailer; do
        [[ -f $work/prefix/$file ]] || fail "not installed: $file"
    done
    check_program "$work/prefix/bin/spuconv"
    echo "installed and working under $work/prefix"
    ;;
deb)
    need dpkg-deb
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" > cpack.log) ||
        { cat "$work/cpack.log"; fail "cpack failed"; }
    deb=$(echo "$work"/spuconv_*_*.deb)
    [[ -f $deb ]] || fail "no spuconv_<version>_<arch>.deb"
    dpkg-deb -x "$deb" "$work/root"
    [[ -f $work/root/usr/share/man/man1/spuconv.1.gz ]] || fail "no gzipped manual page"
    [[ -f $work/root/usr/share/doc/spuconv/copyright ]] || fail "no copyright file"
    [[ -f $work/root/usr/share/mime/packages/spuconv.xml ]] || fail "no MIME package"
    [[ -f $work/root/usr/share/thumbnailers/spuconv.thumbnailer ]] || fail "no thumbnailer"
    [[ $(dpkg-deb -f "$deb" Section) == graphics ]] || fail "section is not graphics"
    check_program "$work/root/usr/bin/spuconv"
    if command -v lintian > /dev/null; then
        lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
        lintian --fail-on error "$deb" > /dev/null 2>&1 || fail "lintian reports errors"
    fi
    echo "$(basename "$deb") unpacks and works"
    ;;
*) fail "unknown check $what" ;;
esac
