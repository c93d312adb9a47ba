#!/usr/bin/env python3
"""Converts the BDF font sources into the compact glyph tables of lib/gfx.

Usage: fontconv.py ASSETS_FONTS_DIR OUTPUT_CPP
Each glyph is cut to its inked box; bitmaps are packed row-major, most significant bit
first, without row padding. The output depends only on the sources (stable order).
"""

import os
import sys

sys.dont_write_bytecode = True

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bdf  # noqa: E402
import fonts  # noqa: E402


def pack(glyph):
    bits = []
    for row in glyph.rows:
        for col in range(glyph.width):
            bits.append((row >> (glyph.width - 1 - col)) & 1)
    out = []
    for i in range(0, len(bits), 8):
        chunk = bits[i:i + 8] + [0] * (8 - len(bits[i:i + 8]))
        out.append(sum(b << (7 - k) for k, b in enumerate(chunk)))
    return out


def convert(symbol, role, source_path, source_name, charset):
    with open(source_path, encoding="latin-1") as f:
        font = bdf.parse(f.read())
    glyphs = [bdf.trimmed(font.glyphs[c]) for c in sorted(set(charset)) if c in font.glyphs]
    for g in glyphs:
        g.advance = fonts.ADVANCE_OVERRIDES.get(symbol, {}).get(g.codepoint, g.advance)
    inked = [g for g in glyphs if g.height]
    top = max(g.y_offset + g.height for g in inked)
    bottom = min(g.y_offset for g in inked)
    by_cp = {g.codepoint: g for g in glyphs}
    ref = by_cp.get(ord("A")) or by_cp.get(ord("0"))
    ascent = ref.y_offset + ref.height
    low = by_cp.get(ord("g"))
    descent = low.y_offset if low else min(0, bottom)
    advances = {g.advance for g in glyphs}
    max_width = max(max(g.advance, g.x_offset + g.width) for g in glyphs)

    lines = []
    lines.append("// %s: %s" % (symbol, role))
    lines.append("// from assets/fonts/%s (%s)" % (source_name, font.properties.get("COPYRIGHT", "")))
    lines.append("constexpr uint8_t %s_bitmaps[] = {" % symbol)
    table = []
    offset = 0
    for g in glyphs:
        data = pack(g)
        char = chr(g.codepoint)
        label = char if char.isprintable() and char not in "\\" else "U+%04X" % g.codepoint
        if data:
            lines.append("    %s  // %s" % (", ".join("0x%02X" % b for b in data) + ",", label))
        table.append((g, offset, label))
        offset += len(data)
    if offset == 0:
        lines.append("    0x00,")
    lines.append("};")
    # One glyph a code point from the first to the last; the ones the font lacks are all zero.
    first = glyphs[0].codepoint
    slots = {g.codepoint: (g, off, label) for g, off, label in table}
    lines.append("constexpr GfxGlyph %s_glyphs[] = {" % symbol)
    for cp in range(first, glyphs[-1].codepoint + 1):
        if cp not in slots:
            lines.append("    {0, 0, 0, 0, 0},  // U+%04X: none" % cp)
            continue
        g, off, label = slots[cp]
        # The fields' widths in GfxGlyph.
        if not (g.width < 16 and g.height < 16 and -8 <= g.x_offset < 8
                and -8 <= g.y_offset < 8 and g.advance < 16):
            raise SystemExit("%s: glyph U+%04X does not fit GfxGlyph's fields" % (symbol, cp))
        if not (g.width or g.height or g.advance):
            raise SystemExit("%s: glyph U+%04X would read as missing" % (symbol, cp))
        lines.append("    {%d, %d, %d, %d, %d},  // %s"
                     % (g.width, g.height, g.x_offset, g.y_offset, g.advance, label))
    lines.append("};")
    count = glyphs[-1].codepoint + 1 - first
    # Where the bitmaps of every 16th glyph start (a missing glyph has none).
    starts = [slots[cp][1] if cp in slots else None for cp in range(first, first + count)]
    offsets = []
    for i in range(0, count, 16):
        at = next((o for o in starts[i:] if o is not None), offset)
        offsets.append(at)
    assert all(o < 65536 for o in offsets)
    lines.append("constexpr uint16_t %s_bitmap_offsets[] = {%s};" % (symbol, ", ".join(str(o) for o in offsets)))
    lines.append("} // namespace")
    lines.append("")
    lines.append("const GfxFont %s = {" % symbol)
    lines.append('    "%s",' % font.properties.get("FACE_NAME", os.path.splitext(source_name)[0]).replace('"', ""))
    lines.append("    %s_glyphs," % symbol)
    lines.append("    %s_bitmaps," % symbol)
    lines.append("    %s_bitmap_offsets," % symbol)
    lines.append("    0x%04X,  // first code point" % first)
    lines.append("    %d,  // glyphs" % count)
    lines.append("    %d,  // reference ascent" % ascent)
    lines.append("    %d,  // reference descent" % descent)
    lines.append("    %d,  // max char height" % (top - bottom))
    lines.append("    %d,  // lowest glyph bottom" % bottom)
    lines.append("    %d,  // max char width" % max_width)
    lines.append("    %s," % ("true" if len(advances) == 1 else "false"))
    lines.append("};")
    lines.append("")
    lines.append("namespace {")
    return lines, offset + count * 3 + len(offsets) * 2


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    src_dir, out_path = argv[1], argv[2]
    out = [
        "// Generated by tools/fontconv/fontconv.py from assets/fonts; do not edit.",
        "// Licences of the font sources: FONTS-LICENSE.md beside this file.",
        "#include \"gfx/gfx_font.h\"",
        "",
        "namespace {",
        "",
    ]
    for symbol, role, source, _origin, charset in fonts.FONTS:
        lines, size = convert(symbol, role, os.path.join(src_dir, source), source, charset)
        out.extend(lines)
        out.append("// %s: %d bytes of glyph data" % (symbol, size))
        out.append("")
    out.append("} // namespace")
    text = "\n".join(out) + "\n"
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
