"""The system's four fonts: which source each comes from and which characters it keeps."""

TEXT = list(range(0x20, 0x7F))
DIGITS = [ord(c) for c in " %+,-./0123456789:"]

# Advance widths changed from the source: the secondary font's space is widened from 2 to
# 3 px, so that runs of spaces leave the gaps the screen layouts put icons into.
ADVANCE_OVERRIDES = {
    "gfx_font_secondary": {0x20: 3},
}

# symbol, role, BDF source under assets/fonts, Debian font file it was imported from, set
FONTS = [
    ("gfx_font_primary", "bold proportional, 8 px", "helvB08.bdf",
     "xfonts-75dpi:/usr/share/fonts/X11/75dpi/helvB08.pcf.gz", TEXT),
    ("gfx_font_secondary", "small proportional, about 8 px", "helvR08.bdf",
     "xfonts-75dpi:/usr/share/fonts/X11/75dpi/helvR08.pcf.gz", TEXT),
    ("gfx_font_keyboard", "monospaced, 6 x 12 cell", "6x12.bdf",
     "xfonts-base:/usr/share/fonts/X11/misc/6x12.pcf.gz", TEXT),
    ("gfx_font_big_numbers", "large monospaced digits, 10 x 20 cell", "10x20.bdf",
     "xfonts-base:/usr/share/fonts/X11/misc/10x20.pcf.gz", DIGITS),
]
