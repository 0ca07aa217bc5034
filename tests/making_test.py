"""Pictures made by the program, from the images people have, read back.

    making_test.py SPUCONV EXAMPLES [LAUNCHER NATIVE]   (run by a Python that has Pillow)

With a LAUNCHER (wine), SPUCONV is the Windows program, run through it:
the same cases, but the Netpbm formats, which Windows has no decoder of,
are refused in words that say so; and PNGs of every kind and depth make
the very bytes that NATIVE, the program built with libpng, makes of them.

Images are made here with Pillow and by hand (the Netpbm formats); what the
program makes is read back through the program itself, whose decoding the
other tests check.  Expected colours are worked out from the rules: the
ST's eight levels (0, 36, 73, 109, 146, 182, 219, 255), transparency put
on black in linear light, the screen's 4:3 with pixels a fifth taller than
wide.  Exits 77 (skipped) without Pillow.
"""
import io
import os
import random
import select
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

try:
    from PIL import Image, ImageOps
except ImportError:
    print("skipped: no Pillow")
    sys.exit(77)

SPUCONV, EXAMPLES = sys.argv[1], sys.argv[2]
PROGRAM = sys.argv[3:4] + [SPUCONV]
NATIVE = sys.argv[4] if len(sys.argv) > 4 else None
WINDOWS = len(sys.argv) > 3
NETPBM_REFUSED = "Netpbm images are not read by the Windows program: convert them to PNG"
LEVELS = [0, 36, 73, 109, 146, 182, 219, 255]
failures = 0


def fail(what):
    global failures
    failures += 1
    print("FAIL:", what)


def run(*arguments, cwd):
    # The program never fails without a line of why: a failure without
    # words is Wine's, which now and then starts nothing for a moment (its
    # own errors are silenced), and the run is made again, once, after one.
    for attempt in (1, 2):
        # (Through files, not pipes: services Wine starts keep a pipe open
        # long after the program ends.)
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            status = subprocess.run([*PROGRAM, *arguments], cwd=cwd, stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL).returncode
            out.seek(0)
            err.seek(0)
            done = subprocess.CompletedProcess(arguments, status, out.read(), err.read())
        if attempt == 2 or not WINDOWS or done.returncode == 0 or done.stderr:
            return done
        print(f"Wine ran nothing (status {done.returncode}, no words): again:",
              " ".join(arguments))
        time.sleep(2)


def shown(path, cwd):
    """The picture's pixels as the program decodes them, 8 bits a sample."""
    done = run("--palette=auto", "--to=png", path, cwd=cwd)
    if done.returncode != 0:
        fail(f"{path} does not decode: status {done.returncode}, {done.stderr.decode()}")
        return None
    return Image.open(io.BytesIO(done.stdout)).convert("RGB")


def nearest(value):
    return min(LEVELS, key=lambda level: abs(level - value))


def save(image, path, **options):
    image.save(path, **options)
    return os.path.basename(path)


def check_round_trips(work):
    """A decoded picture made again within its limits is the same picture;
    a picture repacked is the same picture, byte for byte back."""
    for example, options in (("family.spu", ["--all-entries"]), ("ste.spu", ["--all-entries",
                                                                              "--palette=ste"]),
                             ("family.sps", [])):
        png = os.path.join(work, example + ".png")
        if run("--palette=auto", "-o", png, os.path.join(EXAMPLES, example), cwd=work).returncode:
            fail(f"{example} does not decode")
        for dither in ("diffusion", "none"):
            made = os.path.join(work, "again.spu")
            done = run(*options, f"--dither={dither}", "-o", made, png, cwd=work)
            if done.returncode != 0:
                fail(f"{example}: {done.stderr.decode()}")
                continue
            if shown(made, work).tobytes() != Image.open(png).convert("RGB").tobytes():
                fail(f"{example}, dither {dither}: made again, it differs")
    for source, kind, expected in (("family.spc", "spu", "family.spu"),
                                   ("family.spu", "sps", None), ("ste.spu", "spc", None)):
        out = os.path.join(work, "repacked." + kind)
        done = run("-o", out, os.path.join(EXAMPLES, source), cwd=work)
        if done.returncode != 0:
            fail(f"{source} to {kind}: {done.stderr.decode()}")
            continue
        if expected is not None:
            with open(out, "rb") as a, open(os.path.join(EXAMPLES, expected), "rb") as b:
                if a.read()[160:] != b.read()[160:51104]:
                    fail(f"{source} to {kind}: not {expected}")
        if shown(out, work).tobytes() != shown(os.path.join(EXAMPLES, source), work).tobytes():
            fail(f"{source} to {kind}: other pixels")
    # Each packed kind names what it cannot hold, the picture read well: in
    # one conversion and in a run, nothing written.
    for source, kind, words in (
            ("ste.spu", "sps", b"the picture's colours do not fit a smooshed picture, whose "
                               b"entries 0 and 15 are black and colours of 3 bits"),
            ("demo.spu", "spc", b"the picture's colours do not fit a compressed picture, whose "
                                b"entry 15 is black")):
        shutil.copyfile(os.path.join(EXAMPLES, source), os.path.join(work, "unfit.spu"))
        report = b"spuconv: cannot repack 'unfit.spu': " + words + b"\n"
        done = run("-o", "x." + kind, "unfit.spu", cwd=work)
        if done.returncode != 1 or done.stderr != report or os.path.exists(
                os.path.join(work, "x." + kind)):
            fail(f"{source} repacked as {kind}: {done.returncode} {done.stderr}")
        os.makedirs(os.path.join(work, "unfit"), exist_ok=True)
        done = run(f"--to={kind}", "-d", "unfit", "unfit.spu", cwd=work)
        if (done.returncode != 1 or
                done.stderr != report + b"spuconv: converted 0 of 1 pictures; 1 failed\n" or
                os.listdir(os.path.join(work, "unfit"))):
            fail(f"{source} repacked as {kind} in a run: {done.returncode} {done.stderr}")
    print("round trips: exact")


def png_chunk(kind, data):
    return len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big")


def png_of(width, height, depth, colour_type, rows, chunks=b""):
    """A PNG of those rows (bytes each, unfiltered), chunks before its data."""
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes((depth, colour_type,
                                                                          0, 0, 0))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + chunks +
            png_chunk(b"IDAT", zlib.compress(b"".join(b"\0" + row for row in rows))) +
            png_chunk(b"IEND", b""))


def grey_png(depth, sample, chunks=b""):
    """A grey PNG of 320 x 200 samples of one value."""
    return png_of(320, 200, depth, 0, [sample.to_bytes(depth // 8, "big") * 320] * 200, chunks)


def crc_failed(png, kind):
    """The PNG with the CRC of its first chunk of that kind wrong."""
    at = png.index(kind) - 4
    end = at + 8 + int.from_bytes(png[at:at + 4], "big") + 4
    return png[:end - 1] + bytes((png[end - 1] ^ 1,)) + png[end:]


def gamma_chunk(gamma):
    return png_chunk(b"gAMA", round(gamma * 100000).to_bytes(4, "big"))


def check_formats_and_fitting(work):
    """Each format told from its bytes, whatever its name; transparency on
    black in linear light; images fitted to the screen."""
    white = (255, 255, 255)
    netpbm_rgb = b"P6\n640 480\n255\n" + bytes((219, 36, 109)) * (640 * 480)
    netpbm_gray = b"P5 640 480 15\n" + bytes((9,)) * (640 * 480)
    netpbm_alpha = (b"P7\nWIDTH 640\nHEIGHT 480\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                    bytes((255, 255, 255, 0)) * (640 * 480))
    # Inks, as print makes them (stored inverted, with Adobe's marker or
    # without it, as the readers of the system take them).
    inks = io.BytesIO()
    Image.new("CMYK", (640, 480), (30, 160, 120, 60)).save(inks, format="JPEG", quality=100)
    inks = inks.getvalue()
    adobe = inks.index(b"\xff\xee")
    bare_inks = inks[:adobe] + inks[adobe + 2 + int.from_bytes(inks[adobe + 2:adobe + 4], "big"):]
    # No black ink, and 127 of 255 of the others: 128 left of each light
    # (level 146, where 127 would be 109).
    grey_inks = io.BytesIO()
    Image.new("CMYK", (640, 480), (127, 127, 127, 0)).save(grey_inks, format="JPEG", quality=100)
    cases = [
        # name, bytes, the colour every pixel of lines 1 to 199 shows
        ("flat.jpg.png", Image.new("RGB", (640, 480), (146, 73, 255)), {}, (146, 73, 255)),
        ("half.png", Image.new("RGBA", (320, 200), (255, 255, 255, 128)), {},
         # 128/255 of white's light is 0.502, sRGB 188: level 182 (not 128's 146)
         (182, 182, 182)),
        ("gone.png", Image.new("RGBA", (400, 300), (255, 255, 255, 0)), {}, (0, 0, 0)),
        # 16 bits a sample and no colour space told: sRGB, as viewers show
        # it (as light, 0.714 would be sRGB 220, level 219)
        ("deep.png", Image.frombytes("I;16", (320, 200), (182 * 257).to_bytes(2, "little") *
                                     (320 * 200)), {}, (182, 182, 182)),
        # 16 bits to 8 rounded to the nearest: 14024 is 54.57 of 255, 55
        # (level 73), where dropping the low byte makes 54 (level 36).
        ("rounded.png", grey_png(16, 14024), {}, (73, 73, 73)),
        # A gamma told corrects the samples to sRGB, as libpng does (its
        # screen gamma 2.2): 10 of 255 encoded linearly, 255 (10 / 255)^(1 /
        # 2.2) = 58.5 (level 73, not 10's 0); in 16 bits 2570 the same; a
        # gamma near 1 / 2.2 (libpng's threshold, 5 %) corrects nothing,
        # nor any where an sRGB chunk says the samples are sRGB.
        ("linear.png", grey_png(8, 10, gamma_chunk(1.0)), {}, (73, 73, 73)),
        ("linear16.png", grey_png(16, 2570, gamma_chunk(1.0)), {}, (73, 73, 73)),
        ("near.png", grey_png(8, 10, gamma_chunk(0.47)), {}, (0, 0, 0)),
        # At the threshold itself (0.43182 times 2.2 is 0.95 in libpng's
        # fixed point) nothing is corrected: 128 stays 128 (level 146); a
        # hundred-thousandth lower, 128 becomes 255 (128 / 255)^(1 /
        # 0.94998) = 123.4 (level 109).
        ("threshold.png", grey_png(8, 128, gamma_chunk(0.43182)), {}, (146, 146, 146)),
        ("past.png", grey_png(8, 128, gamma_chunk(0.43181)), {}, (109, 109, 109)),
        ("told.png", grey_png(8, 10, png_chunk(b"sRGB", b"\0") + gamma_chunk(1.0)), {},
         (0, 0, 0)),
        # libpng's gammas run from 16 to 625,000,000 hundred-thousandths:
        # either end corrects 128 (to 0, to 255), one past it nothing.
        ("flattest.png", grey_png(8, 128, gamma_chunk(0.00016)), {}, (0, 0, 0)),
        ("below.png", grey_png(8, 128, gamma_chunk(0.00015)), {}, (146, 146, 146)),
        ("steepest.png", grey_png(8, 128, gamma_chunk(6250.0)), {}, (255, 255, 255)),
        ("above.png", grey_png(8, 128, gamma_chunk(6250.00001)), {}, (146, 146, 146)),
        ("rgb.ppm", netpbm_rgb, {}, (219, 36, 109)),
        # 9 of 15 is 153: level 146
        ("gray.pgm", netpbm_gray, {}, (146, 146, 146)),
        ("clear.pam", netpbm_alpha, {}, (0, 0, 0)),
        # Grey and its alpha: white at 128 of 255, as half.png
        ("shade.pam", b"P7\nWIDTH 640\nHEIGHT 480\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n"
         b"ENDHDR\n" + bytes((255, 128)) * (640 * 480), {}, (182, 182, 182)),
        ("photo.png", Image.new("RGB", (800, 600), (36, 219, 182)), {"format": "JPEG",
                                                                     "quality": 100},
         None),
        ("print.jpg", inks, {}, None),
        ("grey-print.jpg", grey_inks.getvalue(), {}, (146, 146, 146)),
    ]
    if not WINDOWS:  # (Wine's decoders take inks without the marker as not inverted)
        cases.append(("bare.jpg", bare_inks, {}, None))
    for name, image, options, colour in cases:
        path = os.path.join(work, name)
        if isinstance(image, bytes):
            with open(path, "wb") as f:
                f.write(image)
        else:
            image.save(path, **options)
        done = run("--dither=none", "-o", "made.spc", name, cwd=work)
        if WINDOWS and name.endswith((".ppm", ".pgm", ".pam")):
            if done.returncode != 1 or NETPBM_REFUSED not in done.stderr.decode():
                fail(f"{name} on Windows: {done.returncode} {done.stderr}")
            continue
        if done.returncode != 0:
            fail(f"{name}: {done.stderr.decode()}")
            continue
        picture = shown("made.spc", work)
        if picture is None:
            continue
        if colour is None:  # a JPEG: Pillow's decoding, to the nearest levels
            decoded = Image.open(path).convert("RGB").getpixel((400, 300))
            colour = tuple(nearest(v) for v in decoded)
        got = {picture.getpixel((x, y)) for y in range(1, 200) for x in range(320)}
        if got != {colour}:
            fail(f"{name}: {sorted(got)[:4]}, not {colour}")
    # A square image, contained: 240 x 200 in the middle (480 x 480 at half
    # its size is 240 x 240 square units, 200 lines), black bars of 40.
    save(Image.new("RGB", (480, 480), white), os.path.join(work, "square.png"))
    for fit, columns in (("contain", (40, 280)), ("cover", (0, 320)), ("stretch", (0, 320))):
        done = run(f"--fit={fit}", "--dither=none", "-o", "fitted.spu", "square.png", cwd=work)
        if done.returncode != 0:
            fail(f"{fit}: {done.stderr.decode()}")
            continue
        picture = shown("fitted.spu", work)
        if picture is None:
            continue
        for x in (0, 39, 40, 279, 280, 319):
            expected = white if columns[0] <= x < columns[1] else (0, 0, 0)
            if any(picture.getpixel((x, y)) != expected for y in range(1, 200)):
                fail(f"{fit}: column {x} is not {expected}")
    # A wide image (8:3), its middle half white: contained, 320 x 100 in the
    # middle (640 x 240 at half its size, 100 lines), white in columns 80 to
    # 239 of lines 50 to 149; covered, its middle half fills the screen;
    # stretched, columns 80 to 239 of every line (the resampling's blend at
    # each edge left out).
    wide = Image.new("RGB", (640, 240))
    wide.paste(white, (160, 0, 480, 240))
    save(wide, os.path.join(work, "wide.png"))
    black = (0, 0, 0)
    for fit, expected in (
            ("contain", [((x, y), white) for x in (85, 160, 234) for y in (52, 100, 147)] +
             [((x, y), black) for x in (0, 75, 245, 319) for y in (60, 140)] +
             [((x, y), black) for x in (100, 160, 200) for y in (1, 47, 152, 199)]),
            ("cover", [((x, y), white) for x in (3, 160, 316) for y in (1, 100, 199)]),
            ("stretch", [((x, y), white) for x in (85, 160, 234) for y in (1, 100, 199)] +
             [((x, y), black) for x in (0, 75, 245, 319) for y in (1, 199)])):
        done = run(f"--fit={fit}", "--dither=none", "-o", "wide.spu", "wide.png", cwd=work)
        picture = shown("wide.spu", work) if done.returncode == 0 else None
        if picture is None:
            fail(f"wide {fit}: {done.stderr.decode()}")
            continue
        for place, colour in expected:
            if picture.getpixel(place) != colour:
                fail(f"wide {fit}: {place} is {picture.getpixel(place)}, not {colour}")
    def check_lines(name, options, lines):
        """The picture made of the image NAME, with OPTIONS: each of LINES,
        (line, colour), that colour in every column."""
        done = run(*options, "--dither=none", "-o", "lines.spu", name, cwd=work)
        picture = shown("lines.spu", work) if done.returncode == 0 else None
        if picture is None:
            fail(f"{name}: {done.stderr.decode()}")
            return
        for y, expected in lines:
            if any(picture.getpixel((x, y)) != expected for x in range(320)):
                fail(f"{name} {' '.join(options)}: line {y} is not {expected}")
    # A tall image (1:2), its upper half white, covered: the screen's width
    # is the image's, its height rows 300 to 660 of 960 (the middle 240 of
    # 640 at two thirds of its size), white to row 480, line 100.
    tall = Image.new("RGB", (480, 960))
    tall.paste(white, (0, 0, 480, 480))
    save(tall, os.path.join(work, "tall.png"))
    check_lines("tall.png", ["--fit=cover"], ((1, white), (97, white), (102, black), (199, black)))
    # An image of the screen's width alone is fitted too: 320 x 240 (4:3)
    # fills the screen, its upper half white in lines 0 to 99.
    halves = Image.new("RGB", (320, 240))
    halves.paste(white, (0, 0, 320, 120))
    save(halves, os.path.join(work, "halves.png"))
    check_lines("halves.png", [], ((1, white), (97, white), (102, black), (199, black)))
    print("formats and fitting: as worked out")


def check_orientation(work):
    """A JPEG made turned by its camera is made as it is seen, as Pillow
    turns it: each of Exif's eight orientations, in either byte order, and
    with another APP1 segment (XMP, as editors write it) and an empty
    comment before the Exif one, every pixel (a turn one column or line off
    shows)."""
    # Flat blocks of 16 x 16 pixels in four of the ST's levels, which a JPEG
    # of every component at full resolution keeps exactly (half-resolution
    # colour is smoothed across blocks otherwise, each decoder its own way).
    colours = ((0, 0, 0), (219, 36, 36), (36, 219, 36), (36, 36, 219))
    to_level = bytes(nearest(v) for v in range(256))
    xmp = b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
    xmp_and_comment = b"\xff\xe1" + (len(xmp) + 2).to_bytes(2, "big") + xmp + b"\xff\xfe\0\x02"
    for value in range(1, 9):
        # Stored so that it is seen 320 x 200, taken pixel for pixel.
        stored = (200, 320) if value >= 5 else (320, 200)
        image = Image.new("RGB", stored)
        for top in range(0, stored[1], 16):
            for left in range(0, stored[0], 16):
                colour = colours[(left // 16 * 3 + top // 16 * 2 + left * top // 256) % 4]
                image.paste(colour, (left, top, left + 16, top + 16))
        plain = io.BytesIO()
        image.save(plain, format="JPEG", quality=100, subsampling=0)
        plain = plain.getvalue()
        for order, before in (("II", b""), ("MM", b""), ("II", xmp_and_comment)):
            big = order == "MM"
            number = lambda v, n: v.to_bytes(n, "big" if big else "little")
            tiff = (order.encode() + number(42, 2) + number(8, 4) + number(1, 2) +
                    number(0x0112, 2) + number(3, 2) + number(1, 4) + number(value, 2) +
                    bytes(2) + number(0, 4))
            segment = b"Exif\0\0" + tiff
            name = f"turned{value}{order}{'-xmp' if before else ''}.jpg"
            with open(os.path.join(work, name), "wb") as f:
                f.write(plain[:2] + before + b"\xff\xe1" + (len(segment) + 2).to_bytes(2, "big") +
                        segment + plain[2:])
            with Image.open(os.path.join(work, name)) as opened:
                seen = ImageOps.exif_transpose(opened).convert("RGB")
            done = run("--dither=none", "-o", "turned.spu", name, cwd=work)
            if done.returncode != 0:
                fail(f"{name}: {done.stderr.decode()}")
                continue
            picture = shown("turned.spu", work)
            if picture is None:
                continue
            expected = seen.tobytes().translate(to_level)
            got = picture.tobytes()
            line = 320 * 3
            wrong = [y for y in range(1, 200)
                     if got[y * line:(y + 1) * line] != expected[y * line:(y + 1) * line]]
            if wrong:
                fail(f"{name}: {len(wrong)} lines not as seen, the first {wrong[0]}")
    # Fitted as seen: 480 x 640 turned is 640 x 480, the screen's shape.
    tall = io.BytesIO()
    exif = Image.Exif()
    exif[0x0112] = 6
    Image.new("RGB", (480, 640), (255, 255, 255)).save(tall, format="JPEG", exif=exif)
    with open(os.path.join(work, "tall.jpg"), "wb") as f:
        f.write(tall.getvalue())
    done = run("--dither=none", "-o", "tall.spu", "tall.jpg", cwd=work)
    picture = shown("tall.spu", work) if done.returncode == 0 else None
    if picture is None or any(picture.getpixel((x, 100)) != (255, 255, 255) for x in (0, 319)):
        fail(f"tall.jpg turned: not the whole screen {done.stderr.decode()}")
    print("orientation: as Pillow turns it")


def check_bad_inputs(work):
    """One line naming the file and why, status 1, no output; with -d the
    run goes on."""
    good = save(Image.new("RGB", (320, 200), (73, 73, 73)), os.path.join(work, "good.png"))
    whole = io.BytesIO()
    Image.new("RGB", (640, 480), (10, 200, 30)).save(whole, format="PNG")
    jpeg = io.BytesIO()
    Image.new("RGB", (640, 480), (10, 200, 30)).save(jpeg, format="JPEG")
    gif = io.BytesIO()
    Image.new("RGB", (64, 64)).save(gif, format="GIF")
    # A PNG whose header alone says 100,000 x 100,000.
    huge_png = (b"\x89PNG\r\n\x1a\n" +
                png_chunk(b"IHDR", (100000).to_bytes(4, "big") * 2 + bytes((8, 2, 0, 0, 0))) +
                png_chunk(b"IDAT", bytes(1000)))
    too_large = "image too large: more than 268,435,456 pixels"
    cases = [
        ("cut.png", whole.getvalue()[:200], "damaged PNG: "),
        # A chunk that fails its CRC: libpng refuses a critical one (the
        # decoders of Windows let it pass).
        ("crc.png", crc_failed(grey_png(8, 73), b"IDAT"), "damaged PNG: IDAT: CRC error"),
        ("palette.png", crc_failed(png_of(320, 200, 8, 3, [bytes(320)] * 200,
                                          png_chunk(b"PLTE", bytes(3))), b"PLTE"),
         "damaged PNG: PLTE: CRC error"),
        ("huge.png", huge_png, too_large),
        ("cut.jpg", jpeg.getvalue()[:300], "damaged JPEG: "),
        # Cut within its image data: the JPEG library would make up the rest.
        ("half.jpg", jpeg.getvalue()[:len(jpeg.getvalue()) // 2], "damaged JPEG: "),
        ("huge.ppm", b"P6\n100000 100000\n255\n" + bytes(1000),
         NETPBM_REFUSED if WINDOWS else too_large),
        ("bad.pam", b"P7\nWIDTH 4\nENDHDR\n", NETPBM_REFUSED if WINDOWS else "damaged Netpbm image: "),
        ("anim.gif", gif.getvalue(),
         "a GIF image: the images read are " + ("PNG and JPEG" if WINDOWS else "PNG, JPEG and Netpbm")),
        # A phone's photo and an AVIF, told by their first box (and longer
        # than an uncompressed picture, which any bytes would make).
        ("phone.heic", b"\0\0\0\x18ftypheic\0\0\0\0mif1heic" + bytes(60000),
         "a HEIF image: the images read are "),
        ("still.avif", b"\0\0\0\x1cftypavif\0\0\0\0avifmif1miaf" + bytes(60000),
         "an AVIF image: the images read are "),
        ("notes.txt", b"Made on the ST in 1988.\n", "not a Spectrum 512 picture"),
    ]
    if not WINDOWS:  # an error the JPEG library cannot go on from, in its words
        cases.append(("twice.jpg", b"\xff\xd8" + jpeg.getvalue(),
                      "damaged JPEG: Invalid JPEG file structure: two SOI markers"))
    # The other formats, told by their signatures; a bitmap file by the
    # size of each version of its header.
    signatures = [(b"II*\0", "a TIFF"), (b"MM\0*", "a TIFF"), (b"RIFF\0\0\0\0WEBPVP8 ", "a WebP"),
                  (b"qoif", "a QOI"), (b"8BPS\0\x01", "a Photoshop"),
                  (b"8BPS\0\x02", "a Photoshop"), (b"\0\0\0\x0cJXL \r\n\x87\n", "a JPEG XL"),
                  (b"gimp xcf v011\0", "a GIMP XCF"), (b"\0\0\0\x0cjP  \r\n\x87\n", "a JPEG 2000"),
                  (b"\x76\x2f\x31\x01", "an OpenEXR"), (b"FORM\0\0\xfa\x00ILBM", "an IFF"),
                  (b"FORM\0\0\xfa\x00PBM ", "an IFF")]
    signatures += [(b"BM" + bytes(12) + size.to_bytes(4, "little"), "a BMP")
                   for size in (12, 40, 52, 56, 108, 124)]
    cases += [(f"other{k}.img", signature + bytes(60000), f"{format} image: the images read are ")
              for k, (signature, format) in enumerate(signatures)]
    for name, data, why in cases:
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        done = run("-o", "out.spc", name, cwd=work)
        line = done.stderr.decode()
        expected = f"spuconv: cannot read '{name}': {why}"
        # Where the reason is a reader's ("damaged PNG: "), its own words follow.
        told = not why.endswith(": ") or line[len(expected):].strip() != ""
        if (done.returncode != 1 or not line.startswith(expected) or not told
                or line.count("\n") != 1 or os.path.exists(os.path.join(work, "out.spc"))):
            fail(f"{name}: status {done.returncode}, '{line}'")
        if os.path.exists(os.path.join(work, "out.spc")):
            os.remove(os.path.join(work, "out.spc"))
    # Every one of them in one run, which goes on past each (and, built
    # with the leak checker, ends where it looks: each refusal frees what
    # its reading took).
    names = [name for name, _, _ in cases]
    done = run("--to=spc", "-d", "many", good, *names, cwd=work)
    if (done.returncode != 1 or sorted(os.listdir(os.path.join(work, "many"))) != ["good.spc"] or
            not done.stderr.decode().endswith(
                f"converted 1 of {len(names) + 1} pictures; {len(names)} failed\n")):
        fail(f"-d: {done.returncode} {done.stderr}")
    # Images where a picture is to be shown: told by their bytes, not read as
    # uncompressed pictures (which have no signature: any file as long as
    # one reads as one).
    noise = Image.frombytes("RGB", (320, 200), random.Random(5).randbytes(320 * 200 * 3))
    photo = save(noise, os.path.join(work, "photo.png"))
    save(noise, os.path.join(work, "photo.gif"))
    for arguments, name, words in (
            ([photo], photo, "a PNG image, not a Spectrum 512 picture (to make a picture of it"),
            (["-o", "shown.png", photo], photo, "a PNG image, not a Spectrum 512 picture"),
            (["-o", "shown.png", "photo.gif"], "photo.gif", "a GIF image, not a Spectrum 512 picture"),
            (["-d", "shown", "--to=ppm", photo], photo, "a PNG image, not a Spectrum 512 picture")):
        done = run(*arguments, cwd=work)
        line = done.stderr.decode()
        shown_folder = os.path.join(work, "shown")
        made = (done.stdout or os.path.exists(os.path.join(work, "shown.png")) or
                os.path.isdir(shown_folder) and os.listdir(shown_folder))
        if (done.returncode != 1 or made or
                not line.startswith(f"spuconv: cannot read '{name}': {words}")):
            fail(f"{arguments}: status {done.returncode}, '{line}'")
    # A picture whose first line (never shown) holds what would tell a WebP
    # or a bitmap file after their first bytes, which it lacks, is a
    # picture: shown, and made into another kind.
    with open(os.path.join(EXAMPLES, "family.spu"), "rb") as f:
        picture = bytearray(f.read())
    picture[8:18] = b"WEBP\0\0\x28\0\0\0"
    with open(os.path.join(work, "lookalike.spu"), "wb") as f:
        f.write(picture)
    for arguments in (["lookalike.spu"], ["-o", "lookalike.spc", "lookalike.spu"]):
        done = run(*arguments, cwd=work)
        if done.returncode != 0:
            fail(f"{arguments}: status {done.returncode}, {done.stderr}")
    for arguments, why in (
            (["--effort=0", "-o", "x.spu", good], "option '--effort' takes 1 to 9, not '0'"),
            (["--all-entries", "-o", "x.spc", good], "--all-entries makes spu pictures"),
            (["--palette=ste", "-o", "x.sps", good], "--palette=ste makes spu or spc pictures"),
            (["--effort=3", good], "--effort and --all-entries go with making a picture"),
            (["--all-entries", "-d", "images", good],
             "--effort and --all-entries go with making a picture")):
        done = run(*arguments, cwd=work)
        if done.returncode != 2 or why not in done.stderr.decode():
            fail(f"{arguments}: {done.returncode} {done.stderr}")
    print("bad inputs: reported, nothing made")


def check_same_as_native(work):
    """The Windows program makes of a PNG the bytes the program built with
    libpng makes: every colour type at 8 and 16 bits, with and without a
    gamma told, significant bits, transparency, fitted or not."""
    rng = random.Random(512)
    def samples(count, depth):
        return b"".join(rng.randrange(1 << depth).to_bytes(depth // 8, "big")
                        for _ in range(count))
    linear, mac = gamma_chunk(1.0), gamma_chunk(1 / 1.8)
    palette = png_chunk(b"PLTE", samples(768, 8)) + png_chunk(b"tRNS", samples(256, 8))
    cases = {
        "rgb16.png": png_of(320, 200, 16, 2, [samples(960, 16) for _ in range(200)]),
        "rgb16-linear.png": png_of(320, 200, 16, 2, [samples(960, 16) for _ in range(200)],
                                   linear),
        "rgba16-mac.png": png_of(320, 200, 16, 6, [samples(1280, 16) for _ in range(200)], mac),
        "grey16-bits10.png": png_of(320, 200, 16, 0, [samples(320, 16) for _ in range(200)],
                                    png_chunk(b"sBIT", b"\x0a") + linear),
        "greyalpha16.png": png_of(320, 200, 16, 4, [samples(640, 16) for _ in range(200)]),
        "rgba8-linear.png": png_of(320, 200, 8, 6, [samples(1280, 8) for _ in range(200)],
                                   linear),
        "palette-linear.png": png_of(320, 200, 8, 3, [samples(320, 8) for _ in range(200)],
                                     linear + palette),
        # A tRNS that fails its CRC is passed over, the pixels opaque.
        "palette-damaged-alpha.png": png_of(320, 200, 8, 3,
                                            [samples(320, 8) for _ in range(200)],
                                            crc_failed(palette, b"tRNS")),
        "told-srgb.png": png_of(320, 200, 8, 2, [samples(960, 8) for _ in range(200)],
                                png_chunk(b"sRGB", b"\0") + linear),
        # An sRGB chunk after the palette, out of its place, passed over
        # (the gamma told before it holds).
        "palette-late-srgb.png": png_of(320, 200, 8, 3, [samples(320, 8) for _ in range(200)],
                                        linear + palette + png_chunk(b"sRGB", b"\0")),
        # Of two gammas the first holds; one after the palette, or of
        # another length, is passed over.
        "rgb8-gamma-twice.png": png_of(320, 200, 8, 2, [samples(960, 8) for _ in range(200)],
                                       linear + mac),
        "palette-late-gamma.png": png_of(320, 200, 8, 3, [samples(320, 8) for _ in range(200)],
                                         palette + linear),
        "rgb8-gamma-long.png": png_of(320, 200, 8, 2, [samples(960, 8) for _ in range(200)],
                                      png_chunk(b"gAMA", (100000).to_bytes(5, "big"))),
        "fitted16.png": png_of(400, 300, 16, 2, [samples(1200, 16) for _ in range(300)], mac),
    }
    for name, data in cases.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        for dither in ("none", "diffusion"):
            done = run(f"--dither={dither}", "-o", "windows.spu", name, cwd=work)
            native = subprocess.run([NATIVE, f"--dither={dither}", "-o", "native.spu", name],
                                    cwd=work, capture_output=True)
            if done.returncode != 0 or native.returncode != 0:
                fail(f"{name}: {done.stderr} {native.stderr}")
                continue
            with open(os.path.join(work, "windows.spu"), "rb") as a, \
                    open(os.path.join(work, "native.spu"), "rb") as b:
                if a.read() != b.read():
                    fail(f"{name}, dither {dither}: not the native program's picture")
    print("PNGs: the native program's pictures")


def check_folders(work):
    """-r where pictures are made takes a folder's images beside its
    pictures, by their names (in any case), each made as alone; where
    pictures are shown, only the pictures."""
    tree = os.path.join(work, "photos")
    os.makedirs(os.path.join(tree, "sub"))
    flat = Image.new("RGB", (640, 480), (36, 219, 182))
    save(flat, os.path.join(tree, "a.png"))
    save(flat, os.path.join(tree, "sub", "B.JPG"))
    # An image of 18 times the bytes a picture has (923 KB: read again into
    # twice the memory, three times).
    noise = Image.frombytes("RGB", (640, 480), random.Random(6).randbytes(640 * 480 * 3))
    save(noise, os.path.join(tree, "big.png"))
    with open(os.path.join(tree, "notes.txt"), "w") as f:
        f.write("not an image\n")
    shutil.copy(os.path.join(EXAMPLES, "family.spu"), os.path.join(tree, "sub", "pic.spu"))
    done = run("--to=spc", "-r", "-d", "made", "photos", cwd=work)
    made = sorted(os.path.relpath(os.path.join(d, f), os.path.join(work, "made"))
                  for d, _, files in os.walk(os.path.join(work, "made")) for f in files)
    if done.returncode != 0 or made != ["a.spc", "big.spc", os.path.join("sub", "B.spc"),
                                        os.path.join("sub", "pic.spc")]:
        fail(f"-r making: {done.returncode} {made} {done.stderr}")
    else:
        for name, alone in (("a.spc", os.path.join("photos", "a.png")),
                            ("big.spc", os.path.join("photos", "big.png")),
                            (os.path.join("sub", "B.spc"), os.path.join("photos", "sub", "B.JPG"))):
            run("-o", "alone.spc", alone, cwd=work)
            with open(os.path.join(work, "made", name), "rb") as a, \
                    open(os.path.join(work, "alone.spc"), "rb") as b:
                if a.read() != b.read():
                    fail(f"-r making: {name} is not {alone} made alone")
    done = run("-r", "-d", "shown", "photos", cwd=work)
    shown_files = [f for _, _, files in os.walk(os.path.join(work, "shown")) for f in files]
    if done.returncode != 0 or shown_files != ["pic.png"]:
        fail(f"-r showing: {done.returncode} {shown_files} {done.stderr}")
    print("folders: images made beside pictures")


def check_reports_as_they_come(work):
    """A run's report of a picture reaches standard error when it is made,
    not when the run ends: here while the next pictures, slow to make (the
    STE at effort 9, not dithered, of noise: a second each), are made.
    (Checked on Windows, whose C library may hold a standard error back;
    elsewhere the C standard has it never fully buffered, and a build with
    the sanitizers would take minutes to make such pictures.)"""
    with open(os.path.join(work, "first.txt"), "w") as f:
        f.write("not an image\n")
    noise = Image.frombytes("RGB", (320, 200), random.Random(8).randbytes(320 * 200 * 3))
    slow = [f"slow{k}.png" for k in range(3)]
    for name in slow:
        save(noise, os.path.join(work, name))
    process = subprocess.Popen(
        [*PROGRAM, "-j", "1", "--to=spc", "--palette=ste", "--effort=9", "--dither=none", "-d",
         "reports", "first.txt", *slow], cwd=work, stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # (Read as it comes, never to its end: services Wine starts may keep
    # the pipe open after the program ends.)
    line = b""
    deadline = time.monotonic() + 120
    while not line.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([process.stderr], [], [], 1)
        if ready:
            part = os.read(process.stderr.fileno(), 4096)
            if not part:
                break
            line += part
    try:
        ended = process.wait(timeout=1)
    except subprocess.TimeoutExpired:
        ended = None
    process.wait()
    process.stderr.close()
    if not line.startswith(b"spuconv: cannot read 'first.txt': ") or ended is not None:
        fail(f"reports: {line!r}, the run {'ended with it' if ended is not None else 'went on'}")
    print("reports: each as its picture is done")


with tempfile.TemporaryDirectory() as folder:
    if WINDOWS:
        check_reports_as_they_come(folder)
    check_round_trips(folder)
    check_formats_and_fitting(folder)
    check_orientation(folder)
    check_bad_inputs(folder)
    check_folders(folder)
    if NATIVE is not None:
        check_same_as_native(folder)
print("passed" if failures == 0 else f"{failures} failed")
sys.exit(1 if failures else 0)
