#!/usr/bin/env bash
# The Windows installer under Wine, as an administrator runs it silently:
# it puts spuconv.exe, spectrum512.dll and the WIC decoder in the folder
# asked for and registers the decoder (every example then decodes through
# the system's imaging factory); its uninstaller takes the files, the
# decoder's registration and its own entry in the installed programs away.
#
#   windows_installer_test.sh MINGW_BUILD EXAMPLES   (WINE and WINEPREFIX set)
set -euo pipefail
mingw=$1 examples=$2
command -v makensis > /dev/null || { echo "skipped: no makensis (nsis)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# (Output through files: services Wine starts keep pipes open.)
quiet() { "$@" > "$work/out" 2>&1 < /dev/null; }
(cd "$mingw" && cpack -G NSIS -B "$work" > "$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack"; }
installer=$(echo "$work"/spuconv-*-win64.exe)
[[ -f $installer ]] || fail "no installer"
folder=$WINEPREFIX/drive_c/spuconv-test
quiet "$WINE" "$installer" /S '/D=C:\spuconv-test' || fail "the installer failed"
for file in bin/spuconv.exe bin/spectrum512.dll bin/spectrum512-wic.dll Uninstall.exe; do
    [[ -f $folder/$file ]] || fail "not installed: $file"
done
quiet "$WINE" "$folder/bin/spuconv.exe" --version || fail "the installed program does not run"
grep -q '^spuconv ' "$work/out" || fail "spuconv --version: $(cat "$work/out")"
quiet "$WINE" "$mingw/wic_decode.exe" "$examples" || { cat "$work/out"; fail "decoding through WIC after installing"; }
grep -q 'passed: 0 failed' "$work/out" || fail "$(cat "$work/out")"
quiet "$WINE" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\spuconv' ||
    fail "no entry among the installed programs"
# (_?= runs the uninstaller in place and waits for it; it leaves itself.)
quiet "$WINE" "$folder/Uninstall.exe" /S '_?=C:\spuconv-test' || fail "the uninstaller failed"
left=$(cd "$folder" && find . -type f ! -name Uninstall.exe)
[[ -z $left ]] || fail "left after uninstalling: $left"
quiet "$WINE" "$mingw/wic_decode.exe" "$examples" --unregistered ||
    { cat "$work/out"; fail "the decoder is still registered"; }
if quiet "$WINE" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\spuconv'; then
    fail "still among the installed programs"
fi
echo "installed, decoded through WIC, uninstalled"
