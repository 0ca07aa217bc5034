#!/usr/bin/env python3
"""Packs an uncompressed Spectrum picture (.SPU) into a compressed (.SPC) or
smooshed (.SPS) one, for test fixtures.

    pack_picture.py spc|sps|sps-planes [--atari] in.spu out

spc is the compressed kind; sps the smooshed kind in column order, and
sps-planes the smooshed kind in plane order.  --atari mimics files made on
the Atari: compressed masks with bit 15 set, a last bitmap record that runs
past the 31,840 bytes, and a bitmap length padded to even.

The packed kinds store no entry 15 (the smooshed kind no entry 0 either)
and the smooshed kind only 3 bits a component: a picture that needs them
is refused rather than packed differently.

Container: "SP" 00 00, L1 and L2 (big-endian 32-bit), L1 bytes of packed
bitmap, L2 bytes of packed palettes.  The bitmap is lines 1 to 199 of the
four planes, 7,960 bytes a plane, in plane order (each plane its lines,
each line its 20 words, high byte first) or column order (each plane its
20 word columns, each column the high bytes of lines 1 to 199 then their
low bytes).
"""
import struct
import sys

PICTURE_SIZE = 51104
PALETTE_OFFSET = 32000
PLANE_SIZE = 7960
LINES = 199


def bitmap_bytes(spu, column_order):
    """The 31,840 bytes in the kind's order, from the uncompressed layout."""
    out = bytearray()
    for plane in range(4):
        for r in range(PLANE_SIZE):
            if column_order:
                word, byte, line = r // 398, (r % 398) // 199, 1 + r % 199
            else:
                line, word, byte = 1 + r // 40, (r % 40) // 2, r % 2
            out.append(spu[160 * line + 8 * word + 2 * plane + byte])
    return bytes(out)


def runs(data):
    """(byte, count) runs of equal bytes."""
    i = 0
    while i < len(data):
        j = i
        while j < len(data) and data[j] == data[i]:
            j += 1
        yield data[i], j - i
        i = j


def records(data, max_repeat=130, min_repeat=3, max_literal=128):
    """('repeat', byte, n) and ('literal', bytes) records covering data."""
    literal = bytearray()
    out = []
    for byte, count in runs(data):
        if count < min_repeat:
            literal += bytes([byte]) * count
            continue
        while count >= min_repeat:
            if literal:
                out += [("literal", bytes(literal[k:k + max_literal]))
                        for k in range(0, len(literal), max_literal)]
                literal = bytearray()
            n = min(count, max_repeat)
            out.append(("repeat", byte, n))
            count -= n
        literal += bytes([byte]) * count
    out += [("literal", bytes(literal[k:k + max_literal]))
            for k in range(0, len(literal), max_literal)]
    return out


def overrun_last(recs):
    """Lets the last record reach past the end, as Atari packers do."""
    last = recs[-1]
    if last[0] == "repeat" and last[2] <= 128:
        recs[-1] = ("repeat", last[1], last[2] + 2)
    elif last[0] == "literal" and len(last[1]) < 128:
        recs[-1] = ("literal", last[1] + b"\0")
    else:
        recs.append(("repeat", 0, 3))
    return recs


def spc_header(kind, count):
    """The compressed kind's header byte, signed: x + 1 literals, -x + 2 repeats."""
    return struct.pack(">b", count - 1 if kind == "literal" else -(count - 2))


def sps_header(kind, count):
    """The smooshed kind's header byte: x - 127 literals, x + 3 repeats."""
    return bytes([count + 127 if kind == "literal" else count - 3])


def pack_bitmap(data, atari, header):
    recs = records(data)
    if atari:
        recs = overrun_last(recs)
    out = bytearray()
    for rec in recs:
        if rec[0] == "repeat":
            out += header("repeat", rec[2]) + bytes([rec[1]])
        else:
            out += header("literal", len(rec[1])) + rec[1]
    return bytes(out)


def palette_words(spu):
    """The 597 palettes of 16 words each."""
    words = struct.unpack(">9552H", spu[PALETTE_OFFSET:PICTURE_SIZE])
    return [words[16 * p:16 * p + 16] for p in range(597)]


def pack_spc_palettes(spu, atari):
    out = bytearray()
    for p, palette in enumerate(palette_words(spu)):
        if palette[15] != 0:
            sys.exit(f"palette {p}: entry 15 is not black, and the compressed kind cannot store it")
        mask = sum(1 << k for k in range(15) if palette[k] != 0)
        out += struct.pack(">H", mask | (0x8000 if atari else 0))
        out += b"".join(struct.pack(">H", palette[k]) for k in range(15) if palette[k] != 0)
    return bytes(out)


def pack_sps_palettes(spu, plane_order):
    bits = []
    for p, palette in enumerate(palette_words(spu)):
        if palette[0] != 0 or palette[15] != 0:
            sys.exit(f"palette {p}: entry 0 or 15 is not black, and the smooshed kind cannot store it")
        if any(w & 0xF888 for w in palette):
            sys.exit(f"palette {p}: more than 3 bits a component, which the smooshed kind cannot store")
        named = [k for k in range(1, 15) if palette[k] != 0]
        bits += [1 if k in named else 0 for k in range(1, 15)]
        for k in named:
            w = palette[k]
            colour = (w >> 8 & 7) << 6 | (w >> 4 & 7) << 3 | (w & 7)
            bits += [colour >> (8 - i) & 1 for i in range(9)]
    # The type bit is bit 0 of the last byte: a byte of its own when the
    # palettes fill the last one.
    if len(bits) % 8 == 0:
        bits += [0] * 8
    bits += [0] * (-len(bits) % 8)
    bits[-1] = 1 if plane_order else 0
    return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def main(kind, atari, source, target):
    with open(source, "rb") as f:
        spu = f.read(PICTURE_SIZE)
    if len(spu) != PICTURE_SIZE:
        sys.exit(f"{source}: not an uncompressed picture of {PICTURE_SIZE} bytes")
    if kind == "spc":
        bitmap = pack_bitmap(bitmap_bytes(spu, False), atari, spc_header)
        palettes = pack_spc_palettes(spu, atari)
    elif kind in ("sps", "sps-planes"):
        plane_order = kind == "sps-planes"
        bitmap = pack_bitmap(bitmap_bytes(spu, not plane_order), atari, sps_header)
        palettes = pack_sps_palettes(spu, plane_order)
    else:
        sys.exit(f"unknown kind {kind}: spc, sps or sps-planes")
    if atari and len(bitmap) % 2:
        bitmap += b"\0"
    with open(target, "wb") as f:
        f.write(b"SP\0\0" + struct.pack(">II", len(bitmap), len(palettes)) + bitmap + palettes)


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "--atari"]
    if len(args) != 3:
        sys.exit(__doc__)
    main(args[0], "--atari" in sys.argv[1:], args[1], args[2])
