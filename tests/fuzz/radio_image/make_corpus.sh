#!/bin/sh
# Writes the seeds of corpus/ from stack files that `vantrel-pkg radio` makes in the vendor's
# format (old and new), each with a device and a manifest the rule accepts, one with another
# version and one for FUS 1.x: make_corpus.sh BUILD_DIR (a build with vantrel-pkg).
set -eu
pkg=$1/tools/vantrel-pkg/vantrel-pkg
out=$(cd "$(dirname "$0")" && pwd)/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$pkg" radio --out "$work/old.bin" --version 1.24.0.0.3 --size 180000 --format old
"$pkg" radio --out "$work/new.bin" --version 1.24.0.0.3 --size 180000 --format new
python3 - "$work" "$out" <<'PY'
import struct, sys, zlib
work, out = sys.argv[1], sys.argv[2]
def seed(name, stack, fus_page, fus_major, version, nvm_pages=0, crc_off=0):
    data = open(f"{work}/{stack}", "rb").read()
    pages = (len(data) + 4095) // 4096 + nvm_pages
    address = 0x08000000 + (fus_page - pages) * 4096
    crc = zlib.crc32(data)
    body = struct.pack("<I", len(data)) + data[-104:] + bytes([fus_page, fus_major])
    body += struct.pack("<III", address, crc, crc ^ crc_off) + bytes(version)
    open(f"{out}/pkg_{name}", "wb").write(body)
seed("old_format", "old.bin", 0xF4, 2, [1, 24, 0, 0, 3])
seed("new_format", "new.bin", 0xF4, 2, [1, 24, 0, 0, 3], nvm_pages=4)
seed("new_format_fus1", "new.bin", 0xF4, 1, [1, 24, 0, 0, 3], nvm_pages=4)
seed("other_version", "old.bin", 0xF4, 2, [1, 17, 3, 0, 0])
seed("crc_mismatch", "old.bin", 0xF4, 2, [1, 24, 0, 0, 3], crc_off=1)
PY
