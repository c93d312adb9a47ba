#!/bin/sh
# Writes the tool-made seeds of corpus/ with vantrel-pkg dfu (the hand-made seeds, named
# hand_*, are kept as they are). Usage: make_corpus.sh PATH/TO/vantrel-pkg
set -eu
pkg=$1
out=$(cd "$(dirname "$0")" && pwd)/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 5000 /dev/zero | tr '\0' '\132' > a.bin
head -c 100 /dev/zero | tr '\0' '\245' > b.bin
head -c 4096 /dev/zero | tr '\0' '\001' > page.bin
: > empty.bin
"$pkg" dfu --out "$out/pkg_one_element.dfu" a.bin@0x08000000
"$pkg" dfu --out "$out/pkg_two_elements.dfu" a.bin@0x08002000 b.bin@0x08010000
# The last firmware page before the radio core's pages (once a 44-page stack is installed) and
# one past the firmware range: --force, as a factory device would refuse the file.
"$pkg" dfu --force --out "$out/pkg_edges.dfu" b.bin@0x080CE000 page.bin@0x080CE000 a.bin@0x080CE000 b.bin@0x080CF000 b.bin@0x20000000
"$pkg" dfu --force --out "$out/pkg_unaligned.dfu" b.bin@0x08000100
"$pkg" dfu --out "$out/pkg_empty_element.dfu" empty.bin@0x08001000 b.bin@0x08003000
"$pkg" dfu --force --out "$out/pkg_other_ids.dfu" --vendor 1234 --product 5678 --device 0100 b.bin@0x08000000
