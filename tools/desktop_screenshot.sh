#!/usr/bin/env bash
# Takes docs/desktop.png: Thunar showing a folder of the examples, with the
# thumbnails that tumbler made through the installed thumbnailer entry.
#
#   tools/desktop_screenshot.sh BUILD_DIR OUTPUT.png
#
# Needs xvfb, thunar, xfwm4, tumbler, dbus and ImageMagick's import.
set -euo pipefail
build=$(realpath "$1") output=$(realpath -m "$2")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > /dev/null
XDG_DATA_DIRS=$work/prefix/share:/usr/share update-mime-database "$work/prefix/share/mime"
mkdir -p "$work/home" "$work/pictures"
cp "$source_dir/examples/demo.spu" "$work/pictures/plasma.spu"
cp "$source_dir/examples/family.spc" "$work/pictures/plasma-compressed.spc"
cp "$source_dir/examples/family.sps" "$work/pictures/plasma-smooshed.sps"
cp "$source_dir/examples/family-planes.sps" "$work/pictures/PLASMA-PLANES.SPS"
cp "$source_dir/examples/ste.spc" "$work/pictures/ste-4096.spc"
cp "$source_dir/examples/ste.spu" "$work/pictures/ste-4096.spu"

cat > "$work/session.sh" <<'SESSION'
Xvfb :57 -screen 0 900x560x24 & sleep 1
export DISPLAY=:57
xfwm4 & sleep 1
xfconf-query -c thunar -p /misc-thumbnail-mode -n -t string -s THUNAR_THUMBNAIL_MODE_ALWAYS
xfconf-query -c thunar -p /last-icon-view-zoom-level -n -t string -s THUNAR_ZOOM_LEVEL_150_PERCENT
thunar "$PICTURES" & sleep 35
import -window root "$SCREEN"
kill %3 %2 %1
SESSION
# The session bus, and the thumbnailing service it starts, see the prefix.
env HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_DIRS="$work/prefix/share:/usr/share" \
    PATH="$work/prefix/bin:$PATH" PICTURES="$work/pictures" SCREEN="$work/screen.png" \
    dbus-run-session -- bash "$work/session.sh" > "$work/session.log" 2>&1
convert "$work/screen.png" -crop 650x515+0+0 +repage -strip "$output"
