#!/usr/bin/env bash
# What a user installs: the manual pages, `cmake --install`, the library's
# users built against the installed prefix, the Debian packages.
#
#   install_test.sh manual|install|library|deb BUILD_DIR SOURCE_DIR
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
    warnings=$(groff -man -ww -z "$build/spectrum512.3" 2>&1) || fail "groff failed"
    [[ -z $warnings ]] || fail "groff warns of spectrum512(3): $warnings"
    # Every function and code of the header is in the library's page.
    page=$(groff -man -Tascii -P-cbou "$build/spectrum512.3")
    for name in $(grep -o -E '\bs512_[a-z_]+ *\(|\bS512_E_[A-Z_]+' "$source/library/include/spectrum512.h" |
        tr -d ' (' | sort -u); do
        grep -q -- "$name" <<< "$page" || fail "spectrum512(3) does not tell $name"
    done
    echo "manual pages render cleanly; synopsis: $manual"
    ;;
install)
    cmake --install "$build" --prefix "$work/prefix" > /dev/null
    libdir=$(cd "$work/prefix" && dirname "$(find . -name libspectrum512.a)")
    for file in bin/spuconv share/man/man1/spuconv.1 share/doc/spuconv/README.md \
        share/doc/spuconv/LICENSE share/doc/spuconv/docs/format.md share/doc/spuconv/docs/demo.png \
        share/mime/packages/spuconv.xml share/spuconv/spectrum512.magic \
        share/thumbnailers/spuconv.thumbnailer include/spectrum512.h share/man/man3/spectrum512.3 \
        "$libdir/libspectrum512.so.1" "$libdir/libspectrum512.so" "$libdir/pkgconfig/spectrum512.pc" \
        "$libdir/cmake/spectrum512/spectrum512Config.cmake"; do
        [[ -e $work/prefix/$file ]] || fail "not installed: $file"
    done
    check_program "$work/prefix/bin/spuconv"
    # The shared library exports the interface's functions and nothing else.
    exported=$(nm -D --defined-only "$work/prefix/$libdir/libspectrum512.so.1" | awk '{print $3}' | sort)
    declared=$(grep -o -E '^S512_API [^(]*\bs512_[a-z_]+\(' "$work/prefix/include/spectrum512.h" |
        grep -o -E 's512_[a-z_]+\($' | tr -d '(' | sort)
    [[ $(wc -l <<< "$declared") -ge 12 && $exported == "$declared" ]] ||
        fail "the shared library exports: $exported; the header declares: $declared"
    soname=$(objdump -p "$work/prefix/$libdir/libspectrum512.so.1" | awk '/SONAME/ {print $2}')
    [[ $soname == libspectrum512.so.1 ]] || fail "SONAME $soname"
    echo "installed and working under $work/prefix"
    ;;
library)
    need cc
    need pkg-config
    cmake --install "$build" --prefix "$work/prefix" > /dev/null
    pc_dir=$(dirname "$(find "$work/prefix" -name spectrum512.pc)")
    version=$(PKG_CONFIG_PATH=$pc_dir pkg-config --modversion spectrum512)
    # A C program built with what pkg-config says and nothing else, and run
    # against the installed shared library.
    # shellcheck disable=SC2046
    cc -std=c11 -Wall -Wextra -Werror -DSPECTRUM512_EXPECTED_VERSION="\"$version\"" \
        -o "$work/by-pkg-config" "$source/tests/consumer/decode_examples.c" \
        $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs spectrum512) || fail "cc failed"
    libdir=$(realpath "$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=libdir spectrum512)")
    LD_LIBRARY_PATH=$libdir "$work/by-pkg-config" "$source/examples" ||
        fail "the program built by pkg-config"
    # ldd's whole output is taken first: a grep -q that stops reading at its
    # match leaves ldd (a script) to die of SIGPIPE now and then, which
    # pipefail takes for a failure.
    linked=$(LD_LIBRARY_PATH=$libdir ldd "$work/by-pkg-config")
    grep -q "$libdir/libspectrum512.so.1" <<< "$linked" ||
        fail "not linked against the installed library: $linked"
    # The same, told where the library is once and for all (an rpath), run
    # with no LD_LIBRARY_PATH.
    # shellcheck disable=SC2046
    cc -std=c11 -DSPECTRUM512_EXPECTED_VERSION="\"$version\"" -o "$work/by-rpath" \
        "$source/tests/consumer/decode_examples.c" \
        $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs spectrum512) -Wl,-rpath,"$libdir" ||
        fail "cc failed with an rpath"
    env -u LD_LIBRARY_PATH "$work/by-rpath" "$source/examples" > /dev/null ||
        fail "the program built with an rpath"
    ! grep -n 'example\.' "$pc_dir/spectrum512.pc" || fail "spectrum512.pc holds a placeholder"
    # The static library, linked by the C compiler alone: no C++ runtime.
    # shellcheck disable=SC2046
    cc -std=c11 -DSPECTRUM512_EXPECTED_VERSION="\"$version\"" -o "$work/static" \
        "$source/tests/consumer/decode_examples.c" \
        $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags spectrum512) "$libdir/libspectrum512.a" ||
        fail "cc failed with the static library"
    "$work/static" "$source/examples" > /dev/null || fail "the program built with the static library"
    # The same by CMake's find_package.
    cmake -S "$source/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" \
        -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" > "$work/consumer.log" 2>&1 ||
        { cat "$work/consumer.log"; fail "find_package"; }
    cmake --build "$work/consumer" > "$work/consumer.log" 2>&1 ||
        { cat "$work/consumer.log"; fail "the find_package build"; }
    "$work/consumer/decode_examples" "$source/examples" || fail "the program built by find_package"
    echo "C programs built by pkg-config and by find_package against the installed $version pass"
    ;;
deb)
    need dpkg-deb
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" > cpack.log) ||
        { cat "$work/cpack.log"; fail "cpack failed"; }
    deb=$(echo "$work"/spuconv_*_*.deb)
    [[ -f $deb ]] || fail "no spuconv_<version>_<arch>.deb"
    runtime=$(echo "$work"/libspectrum512-1_*_*.deb) development=$(echo "$work"/libspectrum512-dev_*_*.deb)
    [[ -f $runtime && -f $development ]] || fail "no libspectrum512-1 and libspectrum512-dev packages"
    dpkg-deb -x "$runtime" "$work/root"
    dpkg-deb -x "$development" "$work/root"
    [[ -f $(echo "$work"/root/usr/lib/*/libspectrum512.so.1) ]] || fail "no shared library"
    [[ -f $work/root/usr/include/spectrum512.h ]] || fail "no header"
    [[ -f $work/root/usr/share/man/man3/spectrum512.3.gz ]] || fail "no gzipped spectrum512(3)"
    [[ $(dpkg-deb -f "$development" Depends) == "libspectrum512-1 (= $(dpkg-deb -f "$runtime" Version))" ]] ||
        fail "the development package depends on $(dpkg-deb -f "$development" Depends)"
    shlibs=$(dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./shlibs)
    grep -q '^libspectrum512 1 libspectrum512-1' <<< "$shlibs" || fail "no shlibs entry: $shlibs"
    dpkg-deb -x "$deb" "$work/root"
    [[ -f $work/root/usr/share/man/man1/spuconv.1.gz ]] || fail "no gzipped manual page"
    [[ -f $work/root/usr/share/doc/spuconv/copyright ]] || fail "no copyright file"
    types=$(echo "$work"/spectrum512-file-types_*_all.deb)
    [[ -f $types ]] || fail "no spectrum512-file-types_<version>_all.deb"
    dpkg-deb -x "$types" "$work/root"
    [[ -f $work/root/usr/share/mime/packages/spuconv.xml ]] || fail "no MIME package"
    [[ -f $work/root/usr/share/spuconv/spectrum512.magic ]] || fail "no magic file"
    [[ -f $work/root/usr/share/thumbnailers/spuconv.thumbnailer ]] || fail "no thumbnailer"
    [[ $(dpkg-deb -f "$deb" Section) == graphics ]] || fail "section is not graphics"
    check_program "$work/root/usr/bin/spuconv"
    # Each image loader built, in its package, in the very folder where its
    # framework looks.
    loaders=()
    if [[ -f $build/gdk-pixbuf/libpixbufloader-spectrum512.so ]]; then
        loaders+=("$work/spectrum512-pixbuf-loader_"*.deb)
        dpkg-deb -x "$work"/spectrum512-pixbuf-loader_*.deb "$work/root"
        module=$work/root$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)/libpixbufloader-spectrum512.so
        [[ -f $module ]] || fail "no gdk-pixbuf loader in gdk-pixbuf's folder"
    fi
    for qt in 6 5; do
        [[ -f $build/qt$qt/imageformats/libspectrum512.so ]] || continue
        loaders+=("$work/qt$qt-image-formats-plugin-spectrum512_"*.deb)
        dpkg-deb -x "$work"/qt$qt-image-formats-plugin-spectrum512_*.deb "$work/root"
        qmake=$( ((qt == 6)) && echo /usr/lib/qt6/bin/qmake || echo /usr/lib/qt5/bin/qmake)
        [[ -f $work/root$("$qmake" -query QT_INSTALL_PLUGINS)/imageformats/libspectrum512.so ]] ||
            fail "no Qt $qt plug-in in Qt $qt's folder"
    done
    if [[ -f $build/gimp/file-spectrum512/file-spectrum512 ]]; then
        loaders+=("$work/gimp-plugin-spectrum512_"*.deb)
        dpkg-deb -x "$work"/gimp-plugin-spectrum512_*.deb "$work/root"
        [[ -x $work/root$(pkg-config --variable=gimplibdir gimp-2.0)/plug-ins/file-spectrum512/file-spectrum512 ]] ||
            fail "no GIMP plug-in in GIMP's folder"
    fi
    # The program and each loader bring the file types with them.
    for package in "$deb" "${loaders[@]}"; do
        [[ $(dpkg-deb -f "$package" Depends) == *"spectrum512-file-types (= $(dpkg-deb -f "$types" Version))"* ]] ||
            fail "$(basename "$package") depends on $(dpkg-deb -f "$package" Depends)"
    done
    set -- "$deb" "$runtime" "$development" "$types" "${loaders[@]}"
    if command -v lintian > /dev/null; then
        # (lintian leaves caches of its own in TMPDIR.)
        mkdir "$work/lintian"
        export TMPDIR=$work/lintian
        lintian -I --fail-on error,warning,info "$@" 2>&1 | grep -v 'running with root privileges' || true
        lintian -I --fail-on error,warning,info "$@" > /dev/null 2>&1 ||
            fail "lintian reports errors, warnings or informational tags"
    fi
    echo "$(basename -a "$@" | paste -sd ' ') unpack and work"
    ;;
*) fail "unknown check $what" ;;
esac
