#!/usr/bin/env bash
# make-ico.sh OUT PNG...: writes an icon file whose images are the given PNG files, as Windows
# (Vista and later) and windres take them. Run by the build; needs nothing beyond bash and od.
set -euo pipefail
out=$1
shift

byte() { printf "\\$(printf %03o "$1")"; }
le16() { byte $(($1 & 255)); byte $((($1 >> 8) & 255)); }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
# A big-endian 32-bit number at an offset of a file (the PNG header's width and height).
be32() { od -An -tu1 -j "$2" -N4 "$1" | awk '{ print ($1 * 16777216) + ($2 * 65536) + ($3 * 256) + $4 }'; }

{
    le16 0       # reserved
    le16 1       # type: icon
    le16 $#      # number of images
    offset=$((6 + 16 * $#))
    for png in "$@"; do
        [ "$(od -An -c -j1 -N3 "$png" | tr -d ' ')" = PNG ] || { echo "make-ico: $png is no PNG file" >&2; exit 1; }
        width=$(be32 "$png" 16)
        height=$(be32 "$png" 20)
        size=$(stat -c %s "$png")
        byte $((width >= 256 ? 0 : width)) # 0 stands for 256
        byte $((height >= 256 ? 0 : height))
        byte 0  # no palette
        byte 0  # reserved
        le16 1  # colour planes
        le16 32 # bits per pixel
        le32 "$size"
        le32 "$offset"
        offset=$((offset + size))
    done
    cat "$@"
} >"$out.tmp"
mv "$out.tmp" "$out"
