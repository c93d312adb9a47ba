"""Minimal BDF 2.1 reader: the glyphs and the properties the converter needs."""

from dataclasses import dataclass, field


@dataclass
class Glyph:
    name: str
    codepoint: int
    advance: int
    width: int
    height: int
    x_offset: int
    y_offset: int
    rows: list  # one int per row, bit (width - 1 - col) is column col
    swidth: int = 0


@dataclass
class Font:
    header: list = field(default_factory=list)      # lines before CHARS, verbatim
    properties: dict = field(default_factory=dict)
    glyphs: dict = field(default_factory=dict)      # codepoint -> Glyph


def _glyph_lines(lines, i):
    block = []
    while not lines[i].startswith("ENDCHAR"):
        block.append(lines[i])
        i += 1
    block.append(lines[i])
    return block, i + 1


def parse(text):
    font = Font()
    lines = text.splitlines()
    i = 0
    while i < len(lines) and not lines[i].startswith("CHARS "):
        line = lines[i]
        font.header.append(line)
        i += 1
    in_props = False
    for line in font.header:
        if line.startswith("STARTPROPERTIES"):
            in_props = True
            continue
        if line.startswith("ENDPROPERTIES"):
            in_props = False
            continue
        if in_props:
            key, _, value = line.partition(" ")
            value = value.strip()
            font.properties[key] = value[1:-1] if value.startswith('"') else value
    while i < len(lines):
        if not lines[i].startswith("STARTCHAR"):
            i += 1
            continue
        block, i = _glyph_lines(lines, i)
        name = block[0].split(" ", 1)[1].strip() if " " in block[0] else ""
        fields = {}
        bitmap = []
        in_bitmap = False
        for line in block[1:]:
            if line.startswith("BITMAP"):
                in_bitmap = True
            elif line.startswith("ENDCHAR"):
                break
            elif in_bitmap:
                bitmap.append(line.strip())
            else:
                key, _, value = line.partition(" ")
                fields[key] = value.split()
        codepoint = int(fields["ENCODING"][0])
        if codepoint < 0:
            continue
        w, h, xo, yo = (int(v) for v in fields["BBX"])
        nibbles = (w + 7) // 8 * 8
        rows = []
        for hexrow in bitmap[:h]:
            value = int(hexrow, 16) if hexrow else 0
            value >>= len(hexrow) * 4 - nibbles if len(hexrow) * 4 >= nibbles else 0
            rows.append(value >> (nibbles - w) if w else 0)
        while len(rows) < h:
            rows.append(0)
        font.glyphs[codepoint] = Glyph(name, codepoint, int(fields["DWIDTH"][0]), w, h, xo, yo,
                                       rows, int(fields.get("SWIDTH", ["0"])[0]))
    return font


def write_subset(font, codepoints, out):
    """A BDF with the original header and only the given glyphs (as they were)."""
    chosen = [font.glyphs[c] for c in sorted(codepoints) if c in font.glyphs]
    for line in font.header:
        out.write(line + "\n")
    out.write("CHARS %d\n" % len(chosen))
    for g in chosen:
        out.write("STARTCHAR %s\nENCODING %d\nSWIDTH %d 0\nDWIDTH %d 0\nBBX %d %d %d %d\nBITMAP\n"
                  % (g.name, g.codepoint, g.swidth, g.advance, g.width, g.height, g.x_offset, g.y_offset))
        nbytes = (g.width + 7) // 8
        for row in g.rows:
            out.write("%0*X\n" % (nbytes * 2, row << (nbytes * 8 - g.width)))
        out.write("ENDCHAR\n")
    out.write("ENDFONT\n")


def trimmed(g):
    """The glyph with its bitmap cut to the inked box (blank glyphs become 0x0)."""
    rows = list(g.rows)
    if not any(rows):
        return Glyph(g.name, g.codepoint, g.advance, 0, 0, 0, 0, [])
    top = next(i for i, r in enumerate(rows) if r)
    bottom = len(rows) - next(i for i, r in enumerate(reversed(rows)) if r)
    rows = rows[top:bottom]
    mask = 0
    for r in rows:
        mask |= r
    left = g.width - mask.bit_length()           # leading blank columns
    right = (mask & -mask).bit_length() - 1      # trailing blank columns
    width = g.width - left - right
    rows = [(r >> right) & ((1 << width) - 1) for r in rows]
    height = len(rows)
    y_offset = g.y_offset + (g.height - bottom)
    return Glyph(g.name, g.codepoint, g.advance, width, height, g.x_offset + left, y_offset, rows)
