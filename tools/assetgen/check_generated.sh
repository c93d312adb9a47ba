#!/bin/sh
# Regenerates icons and fonts into a scratch folder and compares with the committed files.
set -eu
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$ASSETGEN" "$root/assets/icons" "$tmp/assets_icons.h" "$tmp/assets_icons.cpp"
python3 "$root/tools/fontconv/fontconv.py" "$root/assets/fonts" "$tmp/gfx_fonts.cpp"
status=0
for pair in "assets_icons.h:assets/include/assets_icons.h" \
            "assets_icons.cpp:assets/generated/assets_icons.cpp" \
            "gfx_fonts.cpp:lib/gfx/fonts/gfx_fonts.cpp"; do
  if ! cmp -s "$tmp/${pair%%:*}" "$root/${pair#*:}"; then
    echo "out of date: ${pair#*:} (run tools/assetgen/regenerate.sh)"
    status=1
  fi
done
cmp -s "$root/assets/fonts/LICENSE.md" "$root/lib/gfx/fonts/FONTS-LICENSE.md" ||
  { echo "out of date: lib/gfx/fonts/FONTS-LICENSE.md"; status=1; }
[ $status -eq 0 ] && echo "generated assets are up to date"
exit $status
