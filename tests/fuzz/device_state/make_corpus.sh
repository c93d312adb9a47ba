#!/bin/sh
# Writes the seeds of corpus/: the backup registers, option bytes and OTP of devices that
# vantrel-sim leaves (a factory device in each boot mode, and one after the demo update when
# its folder is given), framed as the target's input; hand_*: other OTP layouts and a
# damaged backup domain, written by this script.
# Usage: make_corpus.sh PATH/TO/vantrel-sim [UPDATED_STATE_DIR]
set -eu
sim=$1
updated=${2:-}
out=$(cd "$(dirname "$0")" && pwd)/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frame() {  # state dir -> seed
    cat "$1/rtc.bin" "$1/option_bytes.bin" "$1/otp.bin" > "$2"
}
for mode in 0 3 4; do
    "$sim" --state "$work/m$mode" --boot-mode "$mode" --otp-target 7 --until 300ms --display none --quiet >/dev/null
    frame "$work/m$mode" "$out/sim_factory_boot_mode_$mode"
done
"$sim" --state "$work/mgg" --otp-target 9 --display-type mgg --until 300ms --display none --quiet >/dev/null
frame "$work/mgg" "$out/sim_factory_mgg_target_9"
if [ -n "$updated" ]; then frame "$updated" "$out/sim_after_update"; fi
python3 - "$work/m3" "$out" <<'PY'
import struct, sys
state, out = sys.argv[1], sys.argv[2]
rtc = bytearray(open(f"{state}/rtc.bin", "rb").read())
ob = open(f"{state}/option_bytes.bin", "rb").read()
def seed(name, rtc, otp):
    otp = bytes(otp) + b"\xff" * (1024 - len(otp))
    open(f"{out}/hand_{name}", "wb").write(bytes(rtc) + ob + otp)
v0 = bytes([10, 7, 9, 6]) + struct.pack("<I", 1767225600) + b"Eightchr"
v1 = struct.pack("<HBBI", 0xBABE, 1, 0, 1767225600) + bytes([12, 7, 9, 6, 1, 4, 0, 0]) + b"Oneone\0\0"
seed("otp_v0", rtc, v0)
seed("otp_v1", rtc, v1)
seed("otp_magic_version_3", rtc, struct.pack("<HBBI", 0xBABE, 3, 0, 0))
bad = bytearray(rtc)
bad[4:8] = struct.pack("<I", 0xFFFFFFFF)  # every field of the system register at its top
seed("system_register_all_ones", bad, v0)
PY
