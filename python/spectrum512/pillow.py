"""Pillow reads and writes Spectrum 512 pictures once this is imported:

    import spectrum512.pillow
    with Image.open("x.spc") as im:          # and .spu, .sps
        im.info["kind"], im.info["palette"]  # "spc", "st"
    im.save("y.sps", effort=9)               # a 320 x 200 image

The packed kinds are told by their bytes, the uncompressed one (which has
no signature) by a file name ending in .spu.  The palette is read as the
picture asks.  The Atari's pixels are a fifth taller than wide: dpi is
(72, 60).  A damaged picture raises Pillow's UnidentifiedImageError with
the library's words.  Saving takes the options of spectrum512.encode as
parameters (kind, palette, dither, effort, all_entries); the kind is the
file name's unless given.  The image's samples become the picture's as
the program reads the same image: 16 bits of grey (Pillow's I and I;16
modes) rounded to 8, transparency put on black in linear light.
"""
import math
import os
import struct

from PIL import Image, ImageFile, UnidentifiedImageError

import spectrum512

FORMAT = "SPECTRUM512"
DPI = (72, 60)
_SIGNATURE = b"SP\0\0"
# The library's code for a picture cut short.
_TRUNCATED = -1


def _packed_header(data):
    """Whether the first bytes are a packed picture's header: with them
    alone, read as packed, the library asks for the rest rather than
    refusing its lengths."""
    try:
        spectrum512.decode(data[:12], "auto", "header.spc")
    except spectrum512.Error as error:
        return error.code == _TRUNCATED
    return False


def _accept(prefix):
    # Every file may be an uncompressed picture: _open decides, by its name.
    return True


def _name_of(image):
    name = image.filename or getattr(image.fp, "name", None)
    return os.fsdecode(name) if isinstance(name, (str, bytes, os.PathLike)) else None


class SpectrumImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "Atari ST Spectrum 512 picture"

    def _open(self):
        name = _name_of(self)
        head = self.fp.read(len(_SIGNATURE))
        named_spu = name is not None and name.lower().endswith(".spu")
        if head != _SIGNATURE and not named_spu:
            raise SyntaxError("not a Spectrum 512 picture")
        self.fp.seek(-len(head), os.SEEK_CUR)
        data = self.fp.read(spectrum512.READ_LIMIT)
        named = name is not None and name.lower().endswith((".spu", ".spc", ".sps"))
        if not named and not _packed_header(data):
            raise SyntaxError("not a Spectrum 512 picture")
        try:
            picture = spectrum512.decode(data, "auto", name)
        except spectrum512.Error as error:
            shown = name if name is not None else "picture"
            raise UnidentifiedImageError(f"cannot read '{shown}': {error}") from error
        self._size = (spectrum512.WIDTH, spectrum512.HEIGHT)
        if hasattr(self, "_mode"):
            self._mode = "RGB"
        else:
            self.mode = "RGB"
        self.info.update(kind=picture.kind, palette=picture.palette, maxval=picture.maxval,
                         dpi=DPI)
        self.tile = [("spectrum512", (0, 0) + self._size, 0, (picture.pixels,))]


class _Pixels(ImageFile.PyDecoder):
    """Hands Pillow the pixels _open decoded."""

    def decode(self, buffer):
        self.set_as_raw(self.args[0])
        return -1, 0


def _linear(sample):
    v = sample / 255.0
    return v / 12.92 if v <= 0.04045 else math.pow((v + 0.055) / 1.055, 2.4)


def _sample(linear):
    """The sRGB sample of a linear light, rounded half away from zero."""
    v = linear * 12.92 if linear <= 0.0031308 else 1.055 * math.pow(linear, 1 / 2.4) - 0.055
    scaled = v * 255
    whole = math.floor(scaled)
    return min(max(whole + (scaled - whole >= 0.5), 0), 255)


def _on_black(rgba):
    """RGBA bytes to RGB, each colour's light times its opacity."""
    rgb = bytearray(len(rgba) // 4 * 3)
    shown = {}  # by opacity: each sample put on black
    for k in range(len(rgba) // 4):
        opacity = rgba[4 * k + 3]
        if opacity == 255:
            rgb[3 * k:3 * k + 3] = rgba[4 * k:4 * k + 3]
            continue
        table = shown.get(opacity)
        if table is None:
            table = shown[opacity] = bytes(_sample(_linear(v) * opacity / 255.0)
                                           for v in range(256))
        rgb[3 * k:3 * k + 3] = rgba[4 * k:4 * k + 3].translate(table)
    return bytes(rgb)


def _rgb_of(image):
    """The image's 8-bit RGB, as the program reads an image: 16-bit
    samples rounded as libpng rounds them, (255 v + 32895) >> 16 (Pillow's
    own conversion clips them at 255), transparency put on black in linear
    light (Pillow's compositing is in sRGB's samples)."""
    if image.mode == "I" or image.mode.startswith("I;16"):
        values = struct.unpack(f"={image.width * image.height}i",
                               image.convert("I").tobytes("raw", "I"))
        grey = bytes((255 * min(max(v, 0), 65535) + 32895) >> 16 for v in values)
        return Image.frombytes("L", image.size, grey).convert("RGB").tobytes()
    if "A" in image.getbands() or "a" in image.getbands() or "transparency" in image.info:
        return _on_black(image.convert("RGBA").tobytes())
    return image.convert("RGB").tobytes()


def _save(image, fp, filename):
    options = image.encoderinfo
    kind = options.get("kind")
    if kind is None:
        extension = os.path.splitext(os.fsdecode(filename or ""))[1].lower()
        kind = {".spc": "spc", ".sps": "sps"}.get(extension, "spu")
    if image.size != (spectrum512.WIDTH, spectrum512.HEIGHT):
        raise ValueError(f"a Spectrum 512 picture is 320 x 200 pixels, not "
                         f"{image.size[0]} x {image.size[1]}")
    fp.write(spectrum512.encode(_rgb_of(image), kind, palette=options.get("palette", "st"),
                                dither=options.get("dither", True),
                                effort=options.get("effort", 0),
                                all_entries=options.get("all_entries", False)))


Image.register_open(FORMAT, SpectrumImageFile, _accept)
Image.register_decoder("spectrum512", _Pixels)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, [".spu", ".spc", ".sps"])
Image.register_mime(FORMAT, "image/x-spectrum512")
