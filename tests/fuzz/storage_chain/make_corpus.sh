#!/bin/sh
# Writes the seeds of corpus/: the FAT target's real images (mkfs.fat + mtools for
# FAT12/16/32, mkfs.exfat, see ../fat/make_corpus.sh) and a card with an update package and
# its pointer as `vantrel-pkg sdimage` writes it (mkfs.fat and mtools underneath), large ones
# stored sparse. Usage: make_corpus.sh PATH/TO/vantrel-pkg
set -eu
pkg=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../fat/make_corpus.sh" "$here/corpus"
# The exFAT volume with files that vantrel-pkg's writer made (checked by fsck.exfat).
cp "$here/../fat/corpus/exfat_files.vfsi" "$here/corpus/"
cd "$work"
head -c 20000 /dev/zero | tr '\0' '\132' > fw.bin
"$pkg" dfu --out fw.dfu fw.bin@0x08000000
"$pkg" build --out package --target 7 --info seed --firmware fw.dfu
"$pkg" sdimage --out card.img --size 8M --package package --name seed --pointer
python3 "$here/../support/to_vfsi.py" card.img "$here/corpus/pkg_card.vfsi"
