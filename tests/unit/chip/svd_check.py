#!/usr/bin/env python3
"""Checks the chip's register description against the vendor's SVD: each block's base, each
register's offset and reset value, each field's position and width, and that the bits the
description lets a write change are writable there. Where we follow the reference manual
instead, the difference is in the reviewed list; an entry that no longer differs fails too.
Exit status 0 when they agree, 1 when not, 77 (skipped) without the SVD, 2 on bad usage.
   svd_check.py DUMP_PROGRAM SVD_FILE DIFFERENCES_FILE"""
import json, os, subprocess, sys
import xml.etree.ElementTree as ET

if len(sys.argv) != 4 or sys.argv[1] in ("-h", "--help"):
    asked = sys.argv[1:] in (["-h"], ["--help"])
    print(__doc__, file=sys.stdout if asked else sys.stderr)
    sys.exit(0 if asked else 2)
dump, svd_path, differences_path = sys.argv[1:]
if not os.path.isfile(svd_path):
    print(f"skipped: the vendor's SVD is not at {svd_path} (give its path with -DVANTREL_SVD=FILE)")
    sys.exit(77)

description = json.loads(subprocess.run([dump], check=True, capture_output=True, text=True).stdout)
root = ET.parse(svd_path).getroot()
peripherals = {p.findtext("name"): p for p in root.find("peripherals").findall("peripheral")}

def number(text):
    return int(text.strip().lower(), 0)

def svd_registers(peripheral):
    # A derived peripheral has the registers of the one it names.
    source = peripherals[peripheral.get("derivedFrom")] if peripheral.get("derivedFrom") else peripheral
    out = {}
    for r in source.findall("registers/register"):
        access = r.findtext("access")
        fields = {}
        for f in r.findall("fields/field"):
            fields[f.findtext("name")] = (number(f.findtext("bitOffset")), number(f.findtext("bitWidth")),
                                          f.findtext("access") or access or "read-write")
        out[r.findtext("name")] = (number(r.findtext("addressOffset")), number(r.findtext("resetValue") or "0") & 0xFFFFFFFF,
                                   fields)
    return out

found = {}  # difference key -> what differs
for block in description:
    name = block["name"]
    p = peripherals.get(block["svd"])
    if p is None:
        found[f"{name} missing"] = "no such peripheral in the SVD"
        continue
    if number(p.findtext("baseAddress")) != block["base"]:
        found[f"{name} base"] = f"ours 0x{block['base']:08x}, SVD {p.findtext('baseAddress')}"
    registers = svd_registers(p)
    for reg in block["registers"]:
        for i in range(reg["count"]):
            rname = reg["name"].replace("{n}", str(reg["first"] + i))
            offset = reg["offset"] + i * reg["stride"]
            # Some peripherals prefix their registers' names with their own (SYSCFG_CFGR1).
            prefixed = [n for n in registers if n.endswith("_" + rname)]
            if rname not in registers and len(prefixed) != 1:
                found[f"{name} {rname} missing"] = "no such register in the SVD"
                continue
            # An array's elements share their entry: one difference for them all.
            key = f"{name} {reg['name']}"
            s_offset, s_reset, s_fields = registers[rname if rname in registers else prefixed[0]]
            if s_offset != offset:
                found[f"{key} offset"] = f"ours 0x{offset:03x}, SVD 0x{s_offset:03x}"
            if s_reset != reg["reset"]:
                found[f"{key} reset"] = f"ours 0x{reg['reset']:08x}, SVD 0x{s_reset:08x}"
            for f in reg["fields"]:
                if f["name"] not in s_fields:
                    found[f"{key}.{f['name']} missing"] = "no such field in the SVD"
                elif s_fields[f["name"]][:2] != (f["pos"], f["width"]):
                    pos, width, _ = s_fields[f["name"]]
                    found[f"{key}.{f['name']} position"] = f"ours {f['pos']}/{f['width']}, SVD {pos}/{width}"
            if reg["writable"] != 0xFFFFFFFF:
                svd_writable = 0
                for pos, width, access in s_fields.values():
                    if access != "read-only":
                        svd_writable |= ((1 << width) - 1) << pos
                extra = reg["writable"] & ~svd_writable
                if extra:
                    found[f"{key} writable"] = f"ours 0x{reg['writable']:08x} writes 0x{extra:08x}, read-only or reserved in the SVD"

reviewed = {}
for line in open(differences_path):
    line = line.split("#", 1)[0].strip()
    if line:
        reviewed[line.split(":", 1)[0].strip()] = line

failures = [f"{key}: {what}" for key, what in sorted(found.items()) if key not in reviewed]
stale = [line for key, line in sorted(reviewed.items()) if key not in found]
registers = sum(len(b["registers"]) for b in description)
for f in failures:
    print(f"differs from the SVD: {f}")
for s in stale:
    print(f"no longer differs (remove it from {os.path.basename(differences_path)}): {s}")
if failures or stale:
    sys.exit(1)
print(f"{len(description)} blocks, {registers} register entries agree with {os.path.basename(svd_path)}; "
      f"{len(reviewed)} reviewed differences")
