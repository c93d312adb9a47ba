#!/bin/sh
# Makes the fuzz seeds from real images: mkfs.fat + mtools for FAT12/16/32, mkfs.exfat
# for exFAT. Large volumes are stored sparse (only non-zero sectors, see
# ../support/volume_image.h).
# Needs dosfstools, mtools, exfatprogs and python3. Usage: make_corpus.sh OUTDIR
set -eu
out=${1:?usage: make_corpus.sh OUTDIR}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

fill() {  # image: a small tree with long names, nested dirs, a fragmented file
    img=$1
    head -c 3000 /dev/zero | tr '\0' 'u' > "$tmp/u"
    head -c 5000 /dev/zero | tr '\0' 'f' > "$tmp/f"
    printf 'hello\n' > "$tmp/h"
    mmd -i "$img" ::/update ::/update/pkg ::/deep ::/deep/a
    mcopy -i "$img" "$tmp/u" ::/update/pkg/update.vuf
    mcopy -i "$img" "$tmp/h" "::/A long file name.txt"
    mcopy -i "$img" "$tmp/h" ::/deep/a/leaf.txt
    for i in 1 2 3 4 5 6; do mcopy -i "$img" "$tmp/h" ::/T$i.TMP; done
    for i in 1 3 5; do mdel -i "$img" ::/T$i.TMP; done
    mcopy -i "$img" "$tmp/f" ::/frag.bin
}

sparse() {  # raw image -> sparse seed
    python3 "$(dirname "$0")/../support/to_vfsi.py" "$1" "$2"
}

mkfs.fat -C "$tmp/f12" 160 -F 12 -n FUZZ12 -i 12345678 >/dev/null
fill "$tmp/f12"
cp "$tmp/f12" "$out/fat12_raw.img"

mkfs.fat -C "$tmp/f16" 16384 -F 16 -s 4 -n FUZZ16 -i 16161616 >/dev/null
fill "$tmp/f16"
sparse "$tmp/f16" "$out/fat16.vfsi"

mkfs.fat -C "$tmp/f32" 34000 -F 32 -s 1 -n FUZZ32 -i 32323232 >/dev/null 2>&1
fill "$tmp/f32"
sparse "$tmp/f32" "$out/fat32.vfsi"

truncate -s 1M "$tmp/ex"
mkfs.exfat -b 4K -c 512 -L FuzzEx "$tmp/ex" >/dev/null
sparse "$tmp/ex" "$out/exfat_empty.vfsi"
