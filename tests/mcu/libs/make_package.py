#!/usr/bin/env python3
"""The package files the package checks read: a DfuSe image of two elements made by
dfuse-pack (dfu-util's packer), a copy with one byte changed, and a manifest naming them.
   make_package.py OUT_DIR DFUSE_PACK"""
import os
import struct
import subprocess
import sys
import zlib

out, dfuse_pack = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
elements = [(0x08000000, bytes((i * 7 + 3) & 0xFF for i in range(5000))),
            (0x08100000, bytes((i * 13 + 1) & 0xFF for i in range(3000)))]
args = [dfuse_pack]
for n, (address, payload) in enumerate(elements):
    name = os.path.join(out, f"element{n}.bin")
    open(name, "wb").write(payload)
    args += ["-b", f"0x{address:08X}:{name}"]
path = os.path.join(out, "firmware.dfu")
subprocess.run(args + ["-D", "0x0483:0xdf11", path], check=True, stdout=subprocess.DEVNULL)
data = bytearray(open(path, "rb").read())
# dfuse-pack counts the suffix in the prefix's image size; the updater takes the size
# without it (the file size minus 16). The size is set so and the checksum made anew.
struct.pack_into("<I", data, 6, len(data) - 16)
struct.pack_into("<I", data, len(data) - 4, zlib.crc32(bytes(data[:-4])) ^ 0xFFFFFFFF)
open(path, "wb").write(data)
data[11 + 274 + 8 + 100] ^= 0x01
open(os.path.join(out, "corrupt.dfu"), "wb").write(data)

hexes = lambda n, v=0: " ".join(f"{v:02X}" for _ in range(n))
manifest = (
    "Filetype: Vantrel firmware upgrade configuration\nVersion: 2\nInfo: 1.2.3\nTarget: 7\n"
    "Loader: loader.bin\nLoader CRC: 78 56 34 12\nFirmware: firmware.dfu\nRadio: stack.bin\n"
    "Radio address: 00 00 08 08\nRadio version: 01 12 00 02 01 01\nRadio CRC: EF BE AD DE\n"
    "Resources: \nOB reference: " + " ".join(f"{i:02X}" for i in range(128)) +
    "\nOB mask: " + hexes(128, 0xFF) + "\nOB write mask: " + hexes(128) + "\nSplashscreen: splash.bin\n")
open(os.path.join(out, "update.vuf"), "w").write(manifest)
