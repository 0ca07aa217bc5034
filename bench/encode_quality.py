"""How close the encoder comes, and how fast, on photographs and drawings.

    encode_quality.py LIBRARY [--efforts 1,5,9] [--repeat 3] [--gap-efforts 7,8,9]
        (Debian's python3 with python3-skimage, python3-numpy, python3-pil)

Takes a dozen of scikit-image's data images (photographs, micrographs,
drawings, grey ones), each made 320 x 200 by Pillow (the whole image
stretched, Lanczos), and encodes each through LIBRARY's s512_encode in
every kind and depth.  On 8-bit sRGB over lines 1 to 199:

  psnr     the decoded picture against the image;
  floor    every pixel rounded alone to the nearest colour of the depth
           (round(255 v / 7) for the ST, 17 v for the STE): the best any
           encoder can do without dithering; gap = floor - psnr;
  blurred  both blurred first by a Gaussian of sigma 1 (radius 3, edges
           mirrored), which is what dithering is for;
  dfloor   the image dithered by Floyd-Steinberg (7, 3, 5, 1 sixteenths,
           each line left to right), every colour of the depth free at every
           pixel, line 0 black: its blurred PSNR.

Prints a table per image and the averages at the default effort, then the
gap not dithered at each of --gap-efforts (their mean and worst), then the
encoding time per effort (the median of --repeat runs, on this process's
one thread).
"""
import argparse
import ctypes
import statistics
import time

import numpy as np
from PIL import Image
from skimage import data

IMAGES = {
    "astronaut": data.astronaut, "chelsea": data.chelsea, "coffee": data.coffee,
    "rocket": data.rocket, "motorcycle": lambda: data.stereo_motorcycle()[0],
    "hubble": data.hubble_deep_field, "immunohistochemistry": data.immunohistochemistry,
    "retina": data.retina, "colorwheel": data.colorwheel, "logo": data.logo,
    "camera": data.camera, "coins": data.coins,
}


class EncodeOptions(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("palette", ctypes.c_int), ("dither", ctypes.c_int),
                ("effort", ctypes.c_int), ("all_entries", ctypes.c_int), ("code", ctypes.c_int)]


class Options(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("palette", ctypes.c_int), ("eight_bit", ctypes.c_int),
                ("name", ctypes.c_char_p), ("code", ctypes.c_int)]


def image_of(name):
    array = IMAGES[name]()
    image = Image.fromarray(array)
    if image.mode == "RGBA":  # on black, as the program puts it
        background = Image.new("RGBA", image.size, (0, 0, 0, 255))
        image = Image.alpha_composite(background, image)
    return np.asarray(image.convert("RGB").resize((320, 200), Image.LANCZOS), dtype=np.uint8)


def psnr(a, b):
    error = np.mean((a[1:].astype(np.float64) - b[1:].astype(np.float64)) ** 2)
    return float("inf") if error == 0 else 10 * np.log10(255 ** 2 / error)


def blurred(image):
    offsets = np.arange(-3, 4)
    kernel = np.exp(-offsets ** 2 / 2.0)
    kernel /= kernel.sum()
    out = image.astype(np.float64)
    for axis in (0, 1):
        padded = np.pad(out, [(3, 3) if a == axis else (0, 0) for a in range(3)],
                        mode="symmetric")
        out = sum(kernel[k] * np.take(padded, range(k, k + out.shape[axis]), axis=axis)
                  for k in range(7))
    return out


def levels_of(ste):
    return np.array([17 * v for v in range(16)] if ste else
                    [(255 * v + 3) // 7 for v in range(8)], dtype=np.float64)


def floor_image(image, ste):
    levels = levels_of(ste)
    nearest = np.abs(image[..., None].astype(np.float64) - levels).argmin(axis=-1)
    out = levels[nearest]
    out[0] = 0
    return out


def dithered_floor(image, ste):
    levels = levels_of(ste)
    work = image.astype(np.float64)
    out = np.zeros_like(work)
    for y in range(1, 200):
        for x in range(320):
            old = work[y, x]
            new = levels[np.abs(old[:, None] - levels).argmin(axis=1)]
            out[y, x] = new
            error = old - new
            if x + 1 < 320:
                work[y, x + 1] += error * 7 / 16
            if y + 1 < 200:
                if x > 0:
                    work[y + 1, x - 1] += error * 3 / 16
                work[y + 1, x] += error * 5 / 16
                if x + 1 < 320:
                    work[y + 1, x + 1] += error / 16
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("library")
    parser.add_argument("--efforts", default="1,5,9")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--gap-efforts", default="")
    arguments = parser.parse_args()
    library = ctypes.CDLL(arguments.library)

    def encode(pixels, kind, ste, dither, effort=0, all_entries=0):
        out = ctypes.create_string_buffer(51206)
        size = ctypes.c_size_t()
        options = EncodeOptions(kind, 1 if ste else 0, 0 if dither else 1, effort, all_entries, 0)
        start = time.perf_counter()
        result = library.s512_encode(pixels.tobytes(), ctypes.byref(options), out, 51206,
                                     ctypes.byref(size))
        seconds = time.perf_counter() - start
        assert result == 0, result
        decoded = ctypes.create_string_buffer(192000)
        reading = Options(0, 1 if ste else 0, 1, None, 0)
        assert library.s512_decode(out.raw[:size.value], size.value, ctypes.byref(reading), None,
                                   decoded) == 0
        shown = np.frombuffer(decoded.raw, dtype=np.uint8).reshape(200, 320, 3)
        return shown, size.value, seconds

    # (kind, depth, all entries): the rows of each image's table.
    variants = [(1, False, 1, "spu st, all 48"), (1, False, 0, "spu st"), (2, False, 0, "spc st"),
                (3, False, 0, "sps st"), (1, True, 1, "spu ste, all 48"), (2, True, 0, "spc ste")]
    images = {name: image_of(name) for name in IMAGES}
    totals = {}
    print(f"{'image':22} {'variant':16} {'floor':>6} {'psnr':>6} {'gap':>5} "
          f"{'dfloor':>6} {'blurred':>7} {'below':>5} {'bytes':>6}")
    for name in IMAGES:
        image = images[name]
        for kind, ste, all_entries, label in variants:
            floor = psnr(floor_image(image, ste), image)
            shown, _, _ = encode(image, kind, ste, False, all_entries=all_entries)
            gap = floor - psnr(shown, image)
            dfloor = psnr(blurred(dithered_floor(image, ste)), blurred(image))
            dithered, size, _ = encode(image, kind, ste, True, all_entries=all_entries)
            blur = psnr(blurred(dithered), blurred(image))
            totals.setdefault(label, []).append((gap, dfloor - blur))
            print(f"{name:22} {label:16} {floor:6.2f} {floor - gap:6.2f} {gap:5.2f} "
                  f"{dfloor:6.2f} {blur:7.2f} {dfloor - blur:5.2f} {size:6}")
    print()
    for label, rows in totals.items():
        gaps = [g for g, _ in rows]
        belows = [b for _, b in rows]
        print(f"{label:16} gap mean {statistics.mean(gaps):.3f} dB, worst {max(gaps):.3f}; "
              f"dithered below its floor mean {statistics.mean(belows):.2f} dB, "
              f"worst {max(belows):.2f}")
    print()
    for effort in [int(e) for e in arguments.gap_efforts.split(",") if e]:
        for kind, ste, all_entries, label in variants:
            gaps = []
            for name in IMAGES:
                image = images[name]
                shown, _, _ = encode(image, kind, ste, False, effort, all_entries)
                gaps.append(psnr(floor_image(image, ste), image) - psnr(shown, image))
            print(f"effort {effort} {label:16} not dithered: gap mean {statistics.mean(gaps):.3f} dB,"
                  f" worst {max(gaps):.3f}")
    print()
    for effort in [int(e) for e in arguments.efforts.split(",")]:
        times = []
        for name in IMAGES:
            image = images[name]
            runs = [encode(image, 2, False, True, effort)[2] for _ in range(arguments.repeat)]
            times.append(statistics.median(runs))
        print(f"effort {effort}: {1000 * statistics.mean(times):.0f} ms a picture on average, "
              f"{1000 * max(times):.0f} ms at most (spc, st, dithered)")


if __name__ == "__main__":
    main()
