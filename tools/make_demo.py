#!/usr/bin/env python3
"""Writes the demo picture, an Atari uncompressed Spectrum picture (.SPU).

    python3 tools/make_demo.py [--packable] [--ste] examples/demo.spu

--packable leaves entries 0 and 15 of every 16-colour palette black, as the
compressed and smooshed kinds store them; --ste draws on the STE's 4 bits
a component (its fourth bit is bit 3 of each nibble).

A plasma of 16 colour indices over a sky whose colours drift line by line:
every line draws on its three 16-colour palettes, so one line shows far
more than 16 colours, and every one of the 48 slots is used.

Layout written: 32,000 bytes of screen (200 lines of 20 groups of 4 bit
planes, big-endian words, bit 15 leftmost), then 199 palettes of 48
big-endian words 0x0RGB (3 bits a component) for lines 1 to 199.
"""
import colorsys
import math
import struct
import sys

WIDTH, HEIGHT = 320, 200


def left_boundary(c):
    return 10 * c + 1 if c % 2 == 0 else 10 * c - 5


def slot_of(x, c):
    left = left_boundary(c)
    return c + (16 if x >= left else 0) + (16 if x >= left + 160 else 0)


def index_at(x, y):
    v = (math.sin(x / 19.0 + math.sin(y / 23.0) * 2.0)
         + math.sin(math.hypot(x - 160, y - 100) / 15.0)
         + math.sin((x + 2 * y) / 31.0))
    return int((v + 3.0) / 6.0 * 40) % 16


def colour(line, slot, top):
    c, band = slot % 16, slot // 16
    hue = (c / 20.0 + line / 300.0 + band * 0.07) % 1.0
    value = 0.45 + 0.55 * (c / 15.0)
    r, g, b = colorsys.hsv_to_rgb(hue, 0.85, value)
    return tuple(min(top, int(round(v * top))) for v in (r, g, b))


def palette_word(rgb, ste):
    if not ste:
        r, g, b = rgb
        return r << 8 | g << 4 | b
    # The STE keeps a component's lowest bit in bit 3 of its nibble.
    nibbles = [(v >> 1) | (v & 1) << 3 for v in rgb]
    return nibbles[0] << 8 | nibbles[1] << 4 | nibbles[2]


def main(path, packable, ste):
    screen = bytearray()
    used = set()
    for y in range(HEIGHT):
        indices = [index_at(x, y) for x in range(WIDTH)]
        if y > 0:
            used.update(slot_of(x, c) for x, c in enumerate(indices))
        for group in range(WIDTH // 16):
            for plane in range(4):
                word = 0
                for i in range(16):
                    if indices[group * 16 + i] >> plane & 1:
                        word |= 0x8000 >> i
                screen += struct.pack(">H", word)
    palettes = bytearray()
    for line in range(1, HEIGHT):
        for slot in range(48):
            word = palette_word(colour(line, slot, 15 if ste else 7), ste)
            if packable and slot % 16 in (0, 15):
                word = 0
            palettes += struct.pack(">H", word)
    assert used == set(range(48)), sorted(set(range(48)) - used)
    with open(path, "wb") as out:
        out.write(screen + palettes)


if __name__ == "__main__":
    flags = sys.argv[1:-1]
    main(sys.argv[-1], "--packable" in flags, "--ste" in flags)
