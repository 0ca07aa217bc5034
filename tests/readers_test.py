"""The program's output read back by the readers people open it with.

    readers_test.py SPUCONV CONVERT TOOLS    (run by a Python that has Pillow)

Builds pictures whose every pixel is known by construction, packs them into
every kind with the fixture packer in TOOLS, converts them, and checks that
Pillow and ImageMagick both decode the expected colours: from the PPM, the
0-7 samples scaled to 0-255 (within 1); from the PNG, exactly the 8-bit
table (0, 36, 73, 109, 146, 182, 219, 255 for the ST, 17 v for the STE),
with the original precision in its sBIT chunk.  Exits 77 (skipped) when a
reader is missing.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 320, 200
LEFT = [1, 5, 21, 25, 41, 45, 61, 65, 81, 85, 101, 105, 121, 125, 141, 145]


def index_at(x, y):
    return (x // 7 + 3 * y) % 16


ST_8_BITS = [0, 36, 73, 109, 146, 182, 219, 255]


def colour_at(line, slot):
    """An ST colour, 0-7; entries 0 and 15 are black, as packed kinds keep them."""
    if slot % 16 in (0, 15):
        return (0, 0, 0)
    return (line % 8, (slot + line // 8) % 8, 1 + slot % 7)


def ste_colour_at(line, slot):
    """An STE colour, 0-15."""
    if slot % 16 in (0, 15):
        return (0, 0, 0)
    return (line % 16, (slot + line // 4) % 16, (slot * 3 + line) % 16)


def ste_word(colour):
    nibbles = [(v >> 1) | (v & 1) << 3 for v in colour]
    return nibbles[0] << 8 | nibbles[1] << 4 | nibbles[2]


def slot_of(x, c):
    return c + (16 if x >= LEFT[c] else 0) + (16 if x >= LEFT[c] + 160 else 0)


def picture(ste=False):
    data = bytearray()
    for y in range(HEIGHT):
        for group in range(WIDTH // 16):
            for plane in range(4):
                word = sum(0x8000 >> i for i in range(16) if index_at(group * 16 + i, y) >> plane & 1)
                data += word.to_bytes(2, "big")
    for line in range(1, HEIGHT):
        for slot in range(48):
            if ste:
                word = ste_word(ste_colour_at(line, slot))
            else:
                r, g, b = colour_at(line, slot)
                word = r << 8 | g << 4 | b
            data += word.to_bytes(2, "big")
    return bytes(data)


def expected_rgb(ste=False):
    out = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            slot = slot_of(x, index_at(x, y))
            if y == 0:
                out += bytes(3)
            elif ste:
                out += bytes(v * 17 for v in ste_colour_at(y, slot))
            else:
                out += bytes(ST_8_BITS[v] for v in colour_at(y, slot))
    return bytes(out)


def chunks(png):
    at, found = 8, {}
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        found.setdefault(kind.decode(), png[at + 8:at + 8 + length])
        at += 12 + length
    return found


def compare(reader, decoded, expected, tolerance=1):
    if len(decoded) != len(expected):
        sys.exit(f"{reader}: {len(decoded)} bytes of RGB, expected {len(expected)}")
    for i, (got, want) in enumerate(zip(decoded, expected)):
        if abs(got - want) > tolerance:
            pixel = i // 3
            sys.exit(f"{reader}: pixel ({pixel % WIDTH}, {pixel // WIDTH}) sample {i % 3}: {got}, expected {want}")
    print(f"{reader}: all {WIDTH * HEIGHT} pixels as expected")


def run(command, **options):
    done = subprocess.run(command, capture_output=True, **options)
    if done.returncode != 0:
        sys.exit(f"{command[0]} exited {done.returncode}: {done.stderr.decode(errors='replace')}")
    return done.stdout


def main(spuconv, convert, tools):
    try:
        from PIL import Image
    except ImportError:
        print("skipped: no Pillow")
        sys.exit(77)
    if shutil.which(convert) is None:
        print(f"skipped: no {convert}")
        sys.exit(77)
    sys.path.insert(0, tools)
    import pack_picture

    with tempfile.TemporaryDirectory() as work:
        spu = os.path.join(work, "known.spu")
        ppm = os.path.join(work, "known.ppm")
        with open(spu, "wb") as f:
            f.write(picture())
        with open(ppm, "wb") as f:
            f.write(run([spuconv, spu]))
        expected = expected_rgb()

        with Image.open(ppm) as image:
            if image.size != (WIDTH, HEIGHT):
                sys.exit(f"Pillow: size {image.size}")
            compare("Pillow", image.convert("RGB").tobytes(), expected)

        magick = run([convert, ppm, "-depth", "8", "rgb:-"])
        compare("ImageMagick", magick, expected)

        ste_spu = os.path.join(work, "ste.spu")
        with open(ste_spu, "wb") as f:
            f.write(picture(ste=True))
        cases = [("spu", spu, [], False), ("spu, STE", ste_spu, ["--palette=ste"], True)]
        for kind in ("spc", "sps", "sps-planes"):
            packed = os.path.join(work, f"known-{kind}")
            pack_picture.main(kind, kind != "sps-planes", spu, packed)
            cases.append((kind, packed, [], False))
        ste_spc = os.path.join(work, "ste-spc")
        pack_picture.main("spc", True, ste_spu, ste_spc)
        cases.append(("spc, STE", ste_spc, ["--palette=auto"], True))

        for name, path, options, ste in cases:
            png = os.path.join(work, "known.png")
            if os.path.exists(png):
                os.remove(png)
            run([spuconv, *options, "-o", png, path])
            with open(png, "rb") as f:
                found = chunks(f.read())
            bits = bytes([4 if ste else 3] * 3)
            if found.get("sBIT") != bits:
                sys.exit(f"PNG of {name}: sBIT {found.get('sBIT')!r}, expected {bits!r}")
            expected = expected_rgb(ste)
            with Image.open(png) as image:
                compare(f"Pillow, PNG of {name}", image.convert("RGB").tobytes(), expected, 0)
            compare(f"ImageMagick, PNG of {name}", run([convert, png, "-depth", "8", "rgb:-"]),
                    expected, 0)

        # The README's picture is the program's own PNG of the demo, each
        # pixel made 2 x 2: exactly its pixels, so that it cannot drift.
        source = os.path.dirname(os.path.abspath(tools))
        demo = os.path.join(work, "demo.png")
        run([spuconv, "-o", demo, os.path.join(source, "examples", "demo.spu")])
        with Image.open(demo) as ours, Image.open(os.path.join(source, "docs", "demo.png")) as shown:
            doubled = ours.convert("RGB").resize((2 * WIDTH, 2 * HEIGHT), Image.NEAREST)
            if shown.size != doubled.size or shown.convert("RGB").tobytes() != doubled.tobytes():
                sys.exit("docs/demo.png is not the program's PNG of examples/demo.spu at 2 x 2")
        print("docs/demo.png: the program's PNG of the demo at 2 x 2")


if __name__ == "__main__":
    main(*sys.argv[1:4])
