"""The program's output read back by the PPM readers users pipe it into.

    readers_test.py SPUCONV CONVERT      (run by a Python that has Pillow)

Builds a picture whose every pixel is known by construction, converts it,
and checks that Pillow and ImageMagick both decode the expected colours,
scaled from 0-7 to 0-255 (within 1).  Exits 77 (skipped) when a reader is
missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 320, 200
LEFT = [1, 5, 21, 25, 41, 45, 61, 65, 81, 85, 101, 105, 121, 125, 141, 145]


def index_at(x, y):
    return (x // 7 + 3 * y) % 16


def colour_at(line, slot):
    return (line % 8, (slot + line // 8) % 8, slot % 8)


def slot_of(x, c):
    return c + (16 if x >= LEFT[c] else 0) + (16 if x >= LEFT[c] + 160 else 0)


def picture():
    data = bytearray()
    for y in range(HEIGHT):
        for group in range(WIDTH // 16):
            for plane in range(4):
                word = sum(0x8000 >> i for i in range(16) if index_at(group * 16 + i, y) >> plane & 1)
                data += word.to_bytes(2, "big")
    for line in range(1, HEIGHT):
        for slot in range(48):
            r, g, b = colour_at(line, slot)
            data += (r << 8 | g << 4 | b).to_bytes(2, "big")
    return bytes(data)


def expected_rgb():
    out = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            colour = (0, 0, 0) if y == 0 else colour_at(y, slot_of(x, index_at(x, y)))
            out += bytes(round(v * 255 / 7) for v in colour)
    return bytes(out)


def compare(reader, decoded, expected):
    if len(decoded) != len(expected):
        sys.exit(f"{reader}: {len(decoded)} bytes of RGB, expected {len(expected)}")
    for i, (got, want) in enumerate(zip(decoded, expected)):
        if abs(got - want) > 1:
            pixel = i // 3
            sys.exit(f"{reader}: pixel ({pixel % WIDTH}, {pixel // WIDTH}) sample {i % 3}: {got}, expected {want}")
    print(f"{reader}: all {WIDTH * HEIGHT} pixels as expected")


def run(command, **options):
    done = subprocess.run(command, capture_output=True, **options)
    if done.returncode != 0:
        sys.exit(f"{command[0]} exited {done.returncode}: {done.stderr.decode(errors='replace')}")
    return done.stdout


def main(spuconv, convert):
    try:
        from PIL import Image
    except ImportError:
        print("skipped: no Pillow")
        sys.exit(77)
    if shutil.which(convert) is None:
        print(f"skipped: no {convert}")
        sys.exit(77)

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


if __name__ == "__main__":
    main(*sys.argv[1:3])
