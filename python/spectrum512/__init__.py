"""The Atari ST's Spectrum 512 pictures, read and made by libspectrum512.

A picture is 320 x 200 pixels, 48 colours a scan line out of the ST's 512
or the STE's 4096, in one of three kinds of file: uncompressed (.spu),
compressed (.spc) and smooshed (.sps).

    picture = spectrum512.decode(open("x.spc", "rb").read(), name="x.spc")
    picture.pixels            # 320 x 200 RGB, 8 bits a sample, row by row
    data = spectrum512.encode(rgb, kind="sps", effort=9)

For Pillow, ``import spectrum512.pillow``: Image.open and Image.save.
"""
import operator
import os

from . import _spectrum512
from ._spectrum512 import HEIGHT, READ_LIMIT, WIDTH, Error

__all__ = ["Error", "Picture", "decode", "encode", "WIDTH", "HEIGHT", "READ_LIMIT"]
__version__ = _spectrum512.version()

_KINDS = {"spu": 1, "spc": 2, "sps": 3}
_KIND_NAMES = {number: name for name, number in _KINDS.items()}
_PALETTES = {"st": 0, "ste": 1, "auto": 2}


class Picture:
    """A decoded picture: its kind ("spu", "spc", "sps"), the palette
    reading used ("st": 3 bits a component, "ste": 4), maxval (7 or 15),
    and its pixels as 320 x 200 RGB bytes, scaled to 8 bits a sample."""

    __slots__ = ("kind", "palette", "maxval", "pixels")
    width, height = WIDTH, HEIGHT

    def __init__(self, kind, palette, maxval, pixels):
        self.kind, self.palette, self.maxval, self.pixels = kind, palette, maxval, pixels

    def __repr__(self):
        return f"<spectrum512.Picture {self.kind}, {self.palette} palette>"


def _choice(value, choices, what):
    if value not in choices:
        raise ValueError(f"{what} {value!r}: not one of {', '.join(choices)}")
    return choices[value]


def decode(data, palette="auto", name=None):
    """Decodes the picture in data (bytes-like).  palette is "st", "ste" or
    "auto" (as the picture asks); name, the file's name (str, bytes or a
    path, as os.fsencode takes it), tells the two packed kinds apart where
    their bytes cannot.  Raises Error with the library's words."""
    kind, reading, maxval, pixels = _spectrum512.decode(
        data, _choice(palette, _PALETTES, "palette"), None if name is None else os.fsencode(name))
    return Picture(_KIND_NAMES[kind], ("st", "ste")[reading], maxval, pixels)


def encode(rgb, kind="spu", palette="st", dither=True, effort=0, all_entries=False):
    """Makes a picture of 320 x 200 RGB pixels (bytes-like, 8 bits a
    sample, row by row): the file's bytes.  kind is "spu", "spc" or "sps";
    palette "st" (512 colours) or "ste" (4096; not for "sps"); effort 0 (the
    default) or 1 (fastest) to 9 (best); all_entries uses every palette
    entry, where the Atari shows entries 0 and 15 black ("spu" only)."""
    if palette == "auto":
        raise ValueError("palette 'auto' reads pictures; a picture is made 'st' or 'ste'")
    # A whole number (int() would make 2.5 an effort of 2, and "9" one of 9);
    # the library refuses one out of range.
    try:
        effort = operator.index(effort)
    except TypeError:
        raise TypeError(f"effort {effort!r} is not a whole number: 0 (the default) or "
                        f"1 to 9") from None
    if not 0 <= effort <= 9:
        raise ValueError(f"effort {effort} is not 0 (the default) or 1 to 9")
    # An array of rows of pixels (numpy's height x width x 3) of another shape
    # may have as many bytes: 160 x 400 x 3 would be taken as the picture's.
    with memoryview(rgb) as view:
        if view.ndim == 3 and view.shape != (HEIGHT, WIDTH, 3):
            raise ValueError(f"pixels of shape {view.shape}, not ({HEIGHT}, {WIDTH}, 3)")
    return _spectrum512.encode(rgb, _choice(kind, _KINDS, "kind"),
                               _choice(palette, _PALETTES, "palette"), 0 if dither else 1,
                               effort, 1 if all_entries else 0)
