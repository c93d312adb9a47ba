#!/usr/bin/env python3
"""A raw volume image as a sparse fuzz input (volume_image.h): only its non-zero sectors.
Usage: to_vfsi.py RAW_IMAGE OUT"""
import struct
import sys

data = open(sys.argv[1], 'rb').read()
out = [b'VFSI', struct.pack('<IB', len(data) // 512, 0)]
for s in range(len(data) // 512):
    chunk = data[s * 512:(s + 1) * 512]
    if any(chunk):
        out.append(struct.pack('<I', s) + chunk)
open(sys.argv[2], 'wb').write(b''.join(out))
