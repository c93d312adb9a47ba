#!/bin/sh
# Writes the seeds of corpus/ (by hand: there is no outside tool for a chip's answers): the
# chips as their models answer, a gauge that does not acknowledge, answers of a wrong
# device number, checksum and status, and a charger that acknowledges nothing.
set -eu
out=$(cd "$(dirname "$0")" && pwd)/corpus
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def seed(name, edits=()):
    body = b""
    for skip, data in edits:
        body += struct.pack('<HB', skip, len(data)) + bytes(data)
    open(f"{out}/hand_{name}", "wb").write(body)
seed("chips_as_modelled")
seed("gauge_silent", [(0, [0] * 4)])
seed("wrong_device_number", [(8, [0x21, 0x03])])
seed("bad_checksum", [(120, [0x00, 0xFF, 0x55])])
seed("status_all_ones", [(40, [0xFF] * 6)])
seed("charger_silent", [(1500, [0] * 16)])
PY
