#!/usr/bin/env bash
# Builds the image again from a copy of the sources in another folder, with the build tree
# outside the sources (where the compiler sees absolute paths), and checks that the raw image
# is byte for byte the one the build made.
#   same_image_elsewhere.sh SOURCE_DIR BUILD_DIR WORK_DIR
# Exit status 0 when the two images are the same, 1 when they differ or the build fails.
set -euo pipefail
if [[ "${1:-}" == "-h" || "${1:-}" == "--help" || $# -ne 3 ]]; then
    sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
    [[ $# -eq 3 ]] && exit 0 || exit 2
fi
source_dir="$1" build_dir="$2" work="$3"
image="$build_dir/vantrel-image.bin"
[ -f "$image" ] || { echo "same_image_elsewhere: $image is missing (build the image first)" >&2; exit 1; }
rm -rf "$work"
# A folder name of another length: the image's size moved with it when a path leaked in.
copy="$work/a-copy-of-the-sources-elsewhere"
mkdir -p "$copy"
# The files git knows and the new ones it does not ignore: the tree as it is now.
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    tar -C "$source_dir" --null -T - -cf - | tar -C "$copy" -xf -
# The copy has no git history: it takes the revision the build took.
version="$build_dir/lib/toolbox/generated/version_build.h"
field() { sed -n "s/^#define $1 \"\\{0,1\\}\\([^\"]*\\)\"\\{0,1\\}$/\\1/p" "$version"; }
cmake -G Ninja -S "$copy" -B "$work/build" -DVANTREL_TARGET=mcu -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DVANTREL_QEMU_TESTS=OFF -DVANTREL_HW_TARGET="$(field VERSION_TARGET)" -DVANTREL_GIT_HASH="$(field VERSION_GIT_HASH)" \
    -DVANTREL_BUILD_DATE="$(field VERSION_BUILD_DATE)" -DVANTREL_GIT_ORIGIN="$(field VERSION_GIT_ORIGIN)" >/dev/null
cmake --build "$work/build" --target vantrel-image >/dev/null
if cmp "$image" "$work/build/vantrel-image.bin"; then
    echo "same image from $copy: $(stat -c %s "$image") bytes"
    rm -rf "$work"
    exit 0
fi
echo "same_image_elsewhere: the image built in $copy differs from $image" >&2
strings -a "$work/build/vantrel-image.bin" | grep -F -e "$copy" -e "$source_dir" >&2 || true
exit 1
