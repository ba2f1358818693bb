#!/usr/bin/env bash
# Installs the desktop component of a build into a scratch prefix and checks what a desktop
# needs from it: the menu entry, the AppStream description and the icon in every size.
# usage: check-desktop-data.sh <build-dir> <source-dir>
set -euo pipefail

build=$1
source=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/lumora-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" --component desktop >/dev/null
share=$prefix/share
desktop=$share/applications/lumora.desktop
metainfo=$share/metainfo/io.lumora.Lumora.metainfo.xml
[ -f "$desktop" ] || fail "lumora.desktop not installed"
[ -f "$metainfo" ] || fail "metainfo not installed"

for line in 'Type=Application' 'Name=Lumora' 'Exec=lumora' 'Icon=lumora' 'Categories=AudioVideo;Video;Recorder;'; do
  grep -qxF "$line" "$desktop" || fail "lumora.desktop lacks $line"
done
grep -qF '<launchable type="desktop-id">lumora.desktop</launchable>' "$metainfo" \
  || fail "metainfo does not launch lumora.desktop"

svg=$source/src/resources/icons/lumora.svg
if [ -f "$svg" ]; then
  cmp -s "$svg" "$share/icons/hicolor/scalable/apps/lumora.svg" || fail "scalable icon differs from $svg"
  count=0
  for png in "$share"/icons/hicolor/*x*/apps/lumora.png; do
    [ -f "$png" ] || continue
    folder=${png%/apps/lumora.png}
    size=${folder##*/}
    side=${size%x*}
    [ "$(od -An -tx1 -N8 "$png" | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
    # IHDR: width and height, big-endian, at bytes 16 and 20.
    read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$png")
    width=$(( (w1 << 24) | (w2 << 16) | (w3 << 8) | w4 ))
    height=$(( (h1 << 24) | (h2 << 16) | (h3 << 8) | h4 ))
    [ "$width" = "$side" ] && [ "$height" = "$side" ] || fail "$png is ${width}x${height}, not $size"
    count=$((count + 1))
  done
  echo "icons: scalable and $count PNG sizes"
fi

# The validators are optional tools: the checks above hold without them.
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
else
  echo "desktop-file-validate not installed: skipped"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
else
  echo "appstreamcli not installed: skipped"
fi
echo "desktop data ok"
