"""The Python package and its Pillow plug-in, against the program's pixels.

Run with pytest, with SPUCONV naming the program and EXAMPLES the folder of
examples.  Expected pixels are the program's PPM (samples 0..maxval),
scaled to 8 bits by round(255 v / maxval).
"""
import io
import os
import re
import subprocess

import pytest
from PIL import Image, UnidentifiedImageError

import spectrum512
import spectrum512.pillow  # noqa: F401 (registers the plug-in)

SPUCONV, EXAMPLES = os.environ["SPUCONV"], os.environ["EXAMPLES"]
# example, kind, palette reading as the picture asks
PICTURES = [("demo.spu", "spu", "st"), ("family.spc", "spc", "st"), ("family.sps", "sps", "st"),
            ("ste.spu", "spu", "ste"), ("ste.spc", "spc", "ste")]


def program_pixels(path, palette="auto"):
    ppm = subprocess.run([SPUCONV, "--palette=" + palette, path], capture_output=True,
                         check=True).stdout
    magic, width, height, maxval, samples = ppm.split(maxsplit=4)
    assert (magic, width, height) == (b"P6", b"320", b"200")
    maxval = int(maxval)
    scale = [(255 * v + maxval // 2) // maxval for v in range(maxval + 1)]
    return maxval, bytes(scale[v] for v in samples)


def example(name):
    return os.path.join(EXAMPLES, name)


@pytest.mark.parametrize("name, kind, palette", PICTURES)
def test_decode_gives_the_programs_pixels(name, kind, palette):
    with open(example(name), "rb") as f:
        picture = spectrum512.decode(f.read(), name=name)
    maxval, pixels = program_pixels(example(name))
    assert (picture.width, picture.height, picture.kind, picture.palette) == \
        (320, 200, kind, palette)
    assert picture.maxval == maxval
    assert picture.pixels == pixels


def test_decode_in_the_reading_asked():
    with open(example("ste.spc"), "rb") as f:
        picture = spectrum512.decode(f.read(), palette="st", name="ste.spc")
    assert (picture.palette, picture.maxval) == ("st", 7)
    assert picture.pixels == program_pixels(example("ste.spc"), "st")[1]


@pytest.mark.parametrize("data, words", [
    (b"", "not a Spectrum 512 picture"),
    (open(os.path.join(os.environ["EXAMPLES"], "family.spc"), "rb").read()[:1000],
     "unexpected end of file"),
    (b"SP\0\0" + b"\xff" * 8 + bytes(100), "packed lengths too large"),
])
def test_errors_carry_the_librarys_words(data, words):
    with pytest.raises(spectrum512.Error) as caught:
        spectrum512.decode(data, name="x.spc")
    assert str(caught.value) == words
    assert isinstance(caught.value, ValueError) and caught.value.code < 0


@pytest.mark.parametrize("kind", ["spu", "spc", "sps"])
def test_a_picture_that_fits_is_made_again_exactly(kind):
    with open(example("family.spu"), "rb") as f:
        original = spectrum512.decode(f.read())
    made = spectrum512.encode(original.pixels, kind=kind)
    again = spectrum512.decode(made, name="x." + kind)
    assert again.kind == kind and again.pixels == original.pixels


def test_encode_refuses_what_it_cannot_make():
    with pytest.raises(ValueError):
        spectrum512.encode(bytes(100))
    with pytest.raises(ValueError):
        spectrum512.encode(bytes(320 * 200 * 3), kind="gif")
    with pytest.raises(spectrum512.Error, match="invalid argument"):  # no STE smooshed kind
        spectrum512.encode(bytes(320 * 200 * 3), kind="sps", palette="ste")
    rows = memoryview(bytes(320 * 200 * 3))
    with pytest.raises(ValueError, match="shape"):  # as many bytes, rows of 400
        spectrum512.encode(rows.cast("B", (160, 400, 3)))
    assert len(spectrum512.encode(rows.cast("B", (200, 320, 3)))) == 51104
    for effort, error in [(2.5, TypeError), ("9", TypeError), (None, TypeError),
                          (10, ValueError), (-1, ValueError), (2 ** 32 + 9, ValueError)]:
        with pytest.raises(error, match="effort"):
            spectrum512.encode(bytes(320 * 200 * 3), effort=effort)


@pytest.mark.parametrize("name, kind, palette", PICTURES)
def test_pillow_opens_every_kind(name, kind, palette, tmp_path):
    # Named as it is, and the packed kinds with no name at all.
    with Image.open(example(name)) as image:
        assert (image.format, image.size, image.mode) == ("SPECTRUM512", (320, 200), "RGB")
        assert (image.info["kind"], image.info["palette"], image.info["dpi"]) == \
            (kind, palette, (72, 60))
        assert image.tobytes() == program_pixels(example(name))[1]
    if kind != "spu":
        with open(example(name), "rb") as f:
            with Image.open(io.BytesIO(f.read())) as image:
                assert image.tobytes() == program_pixels(example(name))[1]


def test_names_that_are_not_utf8_open(tmp_path):
    # Old archives keep names in the Atari's or DOS's code pages: such a name
    # comes from os.listdir with surrogates, or as bytes, and is the file's.
    folder = os.fsencode(tmp_path)
    for name in ("demo.spu", "family.sps"):
        stem, extension = name.split(".")
        path = os.path.join(folder, stem.encode() + b"\xe9." + extension.encode())
        with open(example(name), "rb") as source, open(path, "wb") as f:
            f.write(source.read())
        expected = program_pixels(example(name))[1]
        for given in (os.fsdecode(path), path):
            with Image.open(given) as image:
                assert image.tobytes() == expected
            with open(path, "rb") as f:
                assert spectrum512.decode(f.read(), name=given).pixels == expected
    with pytest.raises(ValueError, match="null"):
        spectrum512.decode(b"", name="x\0.spc")


def test_pillow_saves_each_kind_read_back_by_the_program(tmp_path):
    with Image.open(example("family.spu")) as image:
        for kind in ("spu", "spc", "sps"):
            path = tmp_path / ("saved." + kind)
            image.save(path)
            assert program_pixels(str(path))[1] == image.tobytes()
        image.save(tmp_path / "named", format="SPECTRUM512", kind="sps")
        assert (tmp_path / "named").read_bytes()[:4] == b"SP\0\0"
        with pytest.raises(ValueError, match="320 x 200"):
            image.resize((100, 100)).save(tmp_path / "small.spu")


def test_pillow_saves_the_picture_the_program_makes_of_the_same_image(tmp_path):
    # 16-bit grey (Pillow holds it as I, or I;16, and its own conversion
    # clips it at 255) and partial transparency (Pillow composites in sRGB's
    # samples, the program in linear light) make the program's bytes.
    ramp = [(97 * k) % 65536 for k in range(320 * 200)]
    grey16 = Image.new("I", (320, 200))
    grey16.putdata(ramp)
    images = {"grey16": grey16,
              "grey16-I16": Image.frombytes("I;16", (320, 200),
                                            b"".join(v.to_bytes(2, "little") for v in ramp)),
              "rgba": Image.frombytes("RGBA", (320, 200), bytes(range(256)) * 1000),
              "la": Image.frombytes("LA", (320, 200), bytes(k * 7 % 256 for k in range(128000)))}
    for name, image in images.items():
        source = tmp_path / (name + ".png")
        image.save(source)
        for dither in ("none", "diffusion"):
            made = tmp_path / (name + "-" + dither + ".spc")
            subprocess.run([SPUCONV, "--dither=" + dither, "-o", str(made), str(source)],
                           check=True)
            # (Dithered where nothing is said, as the program dithers.)
            options = {} if dither == "diffusion" else {"dither": False}
            image.save(tmp_path / "saved.spc", **options)
            assert (tmp_path / "saved.spc").read_bytes() == made.read_bytes(), (name, dither)


def test_pillow_tells_damaged_pictures_in_the_librarys_words(tmp_path):
    cut = tmp_path / "cut.spc"
    cut.write_bytes((open(example("family.spc"), "rb").read())[:1000])
    short = tmp_path / "short.spu"
    short.write_bytes(b"not a picture")
    for path, words in [(cut, "unexpected end of file"), (short, "not a Spectrum 512 picture")]:
        with pytest.raises(UnidentifiedImageError, match=words):
            Image.open(path)
    # The file named, as the program names it.
    with pytest.raises(UnidentifiedImageError,
                       match=re.escape(f"cannot read '{cut}': unexpected end of file")):
        Image.open(cut)
    # Other files are left to the other plug-ins: a PNG opens as before,
    # and a text file is still Pillow's unidentified image.
    Image.new("RGB", (4, 4)).save(tmp_path / "plain.png")
    with Image.open(tmp_path / "plain.png") as image:
        assert image.format == "PNG"
    (tmp_path / "notes.txt").write_bytes(b"SP\0\0 is how an HPGL file may start")
    with pytest.raises(UnidentifiedImageError, match="cannot identify"):
        Image.open(tmp_path / "notes.txt")
