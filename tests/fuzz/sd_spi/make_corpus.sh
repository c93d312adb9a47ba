#!/bin/sh
# Writes the seeds of corpus/ (by hand: there is no outside tool for an SD card's replies):
# each card kind as the model answers it, and a few replies overwritten at the steps the
# driver takes first (the CMD0 and CMD8 answers, the OCR, the CSD, a data token).
set -eu
out=$(cd "$(dirname "$0")" && pwd)/corpus
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def seed(name, card, edits=()):
    body = bytes([card])
    for skip, data in edits:
        body += struct.pack('<HB', skip, len(data)) + bytes(data)
    open(f"{out}/hand_{name}", "wb").write(body)
seed("v1", 0)
seed("v2_standard", 1)
seed("sdhc", 2)
seed("sdhc_no_power_cycle", 6)
seed("cmd0_never_idle", 2, [(90, [0x00] * 8)])
seed("cmd8_illegal", 2, [(100, [0x05])])
seed("ocr_standard_capacity", 1, [(140, [0x00, 0x00, 0xFF, 0x80, 0x00])])
seed("csd_all_ones", 2, [(400, [0xFE] + [0xFF] * 16)])
seed("error_token", 2, [(600, [0x08] * 4)])
seed("busy_card", 2, [(300, [0x00] * 200)])
PY
