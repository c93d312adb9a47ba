#!/bin/sh
# Rewrites all generated asset data from its sources:
#   assets/icons/*.txt  -> assets/include/assets_icons.h, assets/generated/assets_icons.cpp
#   assets/fonts/*.bdf  -> lib/gfx/fonts/gfx_fonts.cpp (+ FONTS-LICENSE.md)
# Needs only a C++20 compiler and python3; the project need not be configured.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
${CXX:-c++} -std=c++20 -O2 -I "$root/lib/lzss/include" \
  "$root/tools/assetgen/assetgen.cpp" "$root/lib/lzss/src/lzss_encoder.cpp" -o "$tmp/assetgen"
mkdir -p "$root/assets/include" "$root/assets/generated"
"$tmp/assetgen" "$root/assets/icons" "$root/assets/include/assets_icons.h" \
  "$root/assets/generated/assets_icons.cpp"
python3 "$root/tools/fontconv/fontconv.py" "$root/assets/fonts" "$root/lib/gfx/fonts/gfx_fonts.cpp"
cp "$root/assets/fonts/LICENSE.md" "$root/lib/gfx/fonts/FONTS-LICENSE.md"
echo "regenerated icons and fonts"
