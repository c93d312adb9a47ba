#!/bin/sh
# Writes the tool-made seeds of corpus/: the pointer file that vantrel-pkg sdimage writes
# for a package, framed as the target's input (index 0, pointer present, "/ext/update" with
# the package's folder). The hand-written seeds, named hand_*, are kept as they are.
# Usage: make_corpus.sh PATH/TO/vantrel-pkg
set -eu
pkg=$1
out=$(cd "$(dirname "$0")" && pwd)/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 100 /dev/zero | tr '\0' '\245' > fw.bin
"$pkg" build --out package --target 7 --info seed --firmware fw.bin@0x08000000
for name in pkg1 "long name with spaces"; do
  "$pkg" sdimage --out card.img --size 8M --package package --name "$name" --pointer
  "$pkg" cat card.img:/.vupdate > pointer
  python3 - "$name" "$out/pkg_$(echo "$name" | tr ' ' _)" <<'PY'
import struct, sys
pointer = open('pointer', 'rb').read()
name, path = sys.argv[1], sys.argv[2]
open(path, 'wb').write(struct.pack('<IBH', 0, 3, len(pointer)) + pointer + name.encode() + b'\nother\n')
PY
done
