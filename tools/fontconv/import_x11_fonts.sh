#!/bin/sh
# One-time import of the font sources from Debian's X11 font packages: converts each PCF
# to BDF and keeps only the characters the system uses. The results are committed under
# assets/fonts; regenerating the C++ data does not need this step.
# Needs: apt-get install xfonts-base xfonts-75dpi pcf2bdf
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$here" "$root/assets/fonts" "$tmp" <<'PY'
import subprocess, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
import bdf, fonts
out_dir, tmp = sys.argv[2], sys.argv[3]
for symbol, role, source, origin, charset in fonts.FONTS:
    pcf = origin.split(":", 1)[1]
    raw = "%s/%s" % (tmp, source)
    subprocess.run(["pcf2bdf", "-o", raw, pcf], check=True)
    font = bdf.parse(open(raw, encoding="latin-1").read())
    with open("%s/%s" % (out_dir, source), "w", encoding="latin-1", newline="\n") as f:
        bdf.write_subset(font, charset, f)
    print("imported", source, "from", pcf)
PY
