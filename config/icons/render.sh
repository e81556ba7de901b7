#!/usr/bin/env bash
# Renders the packaging icons and the raw window icon from emblem.svg.
# Needs libvips-tools and imagemagick; the results are committed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
vips thumbnail emblem.svg 32x32.png 32 --height 32
vips thumbnail emblem.svg 128x128.png 128 --height 128
vips thumbnail emblem.svg 128x128@2x.png 256 --height 256
vips thumbnail emblem.svg /tmp/emblem-512.png 512 --height 512
vips rawsave 32x32.png 32x32.rgba
convert 32x32.png 128x128.png 128x128@2x.png icon.ico
python3 - <<'PY'
import struct
entries = [(b"ic07", "128x128.png"), (b"ic08", "128x128@2x.png"), (b"ic09", "/tmp/emblem-512.png")]
body = b""
for kind, name in entries:
    data = open(name, "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
