#!/bin/sh
# Writes the tool-made seeds of corpus/ with vantrel-pkg (the hand-written seeds, named
# hand_*, are kept as they are). Usage: make_corpus.sh PATH/TO/vantrel-pkg
set -eu
pkg=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 9000 /dev/zero | tr '\0' '\132' > fw.bin
head -c 5000 /dev/zero | tr '\0' '\245' > fw2.bin
"$pkg" dfu --out fw.dfu fw.bin@0x08000000 fw2.bin@0x08010000
"$pkg" radio --out radio.bin --version 1.17.3.0.4 --type 1 --size 20000
zeros=$(printf '00 %.0s' $(seq 120))
ref="AA 00 00 00 55 FF FF FF $zeros"
mask="FF 00 00 00 FF 00 00 00 $zeros"
"$pkg" build --out firmware --target 7 --info 1.2.3 --firmware fw.dfu
"$pkg" build --force --out radio --target 7 --info "radio only" --radio radio.bin \
  --radio-version 1.17.3.0.4:1 --radio-address 0x080D0000
"$pkg" build --force --out full --target 7 --info full --firmware fw.dfu --radio radio.bin \
  --radio-version 1.17.3.0.4:1 --radio-address 0x080D0000 \
  --ob-reference "$ref" --ob-mask "$mask" --ob-write-mask "$mask" --loader fw2.bin 2>/dev/null
for p in firmware radio full; do cp "$p/update.vuf" "$here/corpus/pkg_$p.vuf"; done
