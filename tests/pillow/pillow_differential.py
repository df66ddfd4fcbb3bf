#!/usr/bin/python3
"""TIFFs written by Pillow, a second writer besides libtiff: `tifffilter info`
must report their size and resolution, and `tifffilter convert` must give the
pixels Pillow itself decodes, byte for byte, in a BMP and in a PNG (of the smallest kind the pixels
allow); files outside what we read must be refused with the right code.

Usage: pillow_differential.py TOOL WORKDIR. Exits 77 (skipped) without Pillow.
"""
import os
import random
import struct
import subprocess
import sys
from fractions import Fraction

try:
    from PIL import Image
except ImportError:
    print("Pillow is not installed: skipped")
    sys.exit(77)

TOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []
failed_cases = set()


def fail(what, message):
    failures.append(f"{what}: {message}")
    failed_cases.add(what)


def make_image(mode, width, height, seed, kind):
    """kind "noise" gives barely compressible pixels, "bands" long runs."""
    rng = random.Random(seed)
    if mode == "RGB":
        image = Image.new("RGB", (width, height))
        if kind == "noise":
            image.frombytes(bytes(rng.randrange(256) for _ in range(3 * width * height)))
        else:
            image.putdata([((x // 7) * 9 % 256, (y * 5) % 256, (x + y) % 256)
                           for y in range(height) for x in range(width)])
        return image
    if mode == "1":
        # Long runs of both colours, rows of one colour, and single pixels.
        pixels = []
        for y in range(height):
            if kind == "noise":
                pixels += [rng.randrange(2) * 255 for _ in range(width)]
            elif y % 5 == 0:
                pixels += [255 * (y // 5 % 2)] * width
            else:
                edge = rng.randrange(width + 1)
                pixels += [0 if x < edge else 255 for x in range(width)]
        image = Image.new("L", (width, height))
        image.putdata(pixels)
        return image.point(lambda v: 255 if v else 0).convert("1", dither=Image.Dither.NONE)
    image = Image.new("L", (width, height))
    if kind == "noise":
        image.frombytes(bytes(rng.randrange(256) for _ in range(width * height)))
    else:
        image.putdata([(x // 3 + y) % 256 for y in range(height) for x in range(width)])
    if mode == "P":
        image = image.convert("P")
        palette = []
        for i in range(256):
            palette += [i, (i * 37) % 256, 255 - i]
        image.putpalette(palette)
    return image


def expected_dpi(path):
    with Image.open(path) as image:
        tags = image.tag_v2
        unit = tags.get(296, 2)
        resolution = tags.get(282)
    if resolution is None:
        numerator, denominator = 300, 1
    else:
        numerator, denominator = resolution.numerator, resolution.denominator
    if unit == 3:
        numerator, denominator = numerator * 254 % 2**32, denominator * 100 % 2**32
    dpi = numerator // denominator if denominator else 0
    return dpi if dpi else 96


def round_half_up(value):
    return int(value + Fraction(1, 2))


def expected_resolution(path):
    """(x, y, unit) as pHYs should hold them: pixels per metre, unit 1, from
    the TIFF's own XResolution, YResolution and ResolutionUnit (either
    resolution standing in for a missing other); unit 0 with the bare values
    for ResolutionUnit 1; None without a resolution."""
    with Image.open(path) as image:
        tags = image.tag_v2
        unit = tags.get(296, 2)
        given = [tags.get(282), tags.get(283)]
    given = [Fraction(v.numerator, v.denominator) if v is not None and v.denominator else None
             for v in given]
    if given[0] is None and given[1] is None:
        return None
    x, y = (given[0] or given[1]), (given[1] or given[0])
    scale = {3: Fraction(100), 2: Fraction(10000, 254)}.get(unit, Fraction(1))
    x, y = round_half_up(x * scale), round_half_up(y * scale)
    if x == 0 or y == 0:
        return None
    return x, y, 1 if unit in (2, 3) else 0


def png_resolution(path):
    """pHYs of the PNG as (x, y, unit), None without one."""
    data = open(path, "rb").read()
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"pHYs":
            return struct.unpack(">IIB", data[at + 8:at + 17])
        at += 12 + length
    return None


def bmp_resolution(path):
    return struct.unpack("<ii", open(path, "rb").read()[38:46])


def smallest_png_mode(rgb):
    """The PNG kind the pixels allow, worked out from Pillow's own reading."""
    colours = set(zip(rgb[0::3], rgb[1::3], rgb[2::3]))
    if all(r == g == b for r, g, b in colours):
        return "1" if colours <= {(0, 0, 0), (255, 255, 255)} else "L"
    return "P" if len(colours) <= 256 else "RGB"


def run(command, *arguments):
    """The tool's classic reader, which this differential is about."""
    return subprocess.run([TOOL, command, "--classic", *arguments], capture_output=True, text=True)


def check_readable(name, path, width, height):
    info = run("info", path)
    want = f"width={width} height={height} dpi={expected_dpi(path)}"
    if info.returncode != 0 or info.stdout.strip() != want:
        fail(name, f"info gave {info.stdout.strip()!r} {info.stderr.strip()!r}, want {want!r}")
    bmp = os.path.join(WORK, name + ".bmp")
    converted = run("convert", path, bmp)
    if converted.returncode != 0:
        fail(name, f"convert failed: {converted.stderr.strip()}")
        return
    with Image.open(path) as source, Image.open(bmp) as result:
        want_pixels = source.convert("RGB").tobytes()
        if source.tag_v2.get(259) == 2 and source.tag_v2.get(262) == 1:
            # Pillow shows a BlackIsZero fax image's black runs as white; we
            # show the runs in the colours their codes name.
            want_pixels = bytes(255 - v for v in want_pixels)
        if result.mode != "RGB" or result.size != (width, height):
            fail(name, f"BMP is {result.mode} {result.size}")
        elif result.tobytes() != want_pixels:
            got = result.tobytes()
            first = next(i for i in range(len(got)) if got[i] != want_pixels[i])
            fail(name, f"pixels differ first at pixel {first // 3} "
                       f"(x {first // 3 % width}, y {first // 3 // width})")
    resolution = expected_resolution(path)
    want_bmp = resolution[:2] if resolution and resolution[2] == 1 else (0, 0)
    if bmp_resolution(bmp) != want_bmp:
        fail(name, f"BMP pixels per metre {bmp_resolution(bmp)}, want {want_bmp}")
    # The PNG writer: the same pixels, the same resolution.
    png = os.path.join(WORK, name + ".png")
    converted = run("convert", path, png)
    if converted.returncode != 0:
        fail(name, f"convert to PNG failed: {converted.stderr.strip()}")
    else:
        with Image.open(png) as result:
            mode = smallest_png_mode(want_pixels)
            if result.format != "PNG" or result.mode != mode or result.size != (width, height):
                fail(name, f"PNG is {result.format} {result.mode} {result.size}, want {mode}")
            elif result.convert("RGB").tobytes() != want_pixels:
                fail(name, "PNG pixels differ from Pillow's reading of the TIFF")
            elif png_resolution(png) != resolution:
                fail(name, f"PNG pHYs {png_resolution(png)}, want {resolution}")
        os.remove(png)
    os.remove(bmp)


def check_refused(name, path, code):
    bmp = os.path.join(WORK, name + ".bmp")
    if os.path.exists(bmp):
        os.remove(bmp)   # an earlier run's
    converted = run("convert", path, bmp)
    if converted.returncode != 1 or code not in converted.stderr or os.path.exists(bmp):
        fail(name, f"want refusal {code}, got exit {converted.returncode}: "
                   f"{converted.stderr.strip()!r}")


cases = 0
# Pillow cuts images into strips of about 64 KB: the largest size gives
# several, the last one short.
sizes = [(1, 1), (7, 5), (33, 17), (301, 219)]
compressions = {"raw": ["1", "L", "P", "RGB"], "packbits": ["1", "L", "P", "RGB"],
                "tiff_lzw": ["1", "L", "P", "RGB"], "tiff_ccitt": ["1"]}
resolutions = [{}, {"dpi": (72, 72)}, {"dpi": (150.5, 150.5)},
               {"resolution": 59, "resolution_unit": "cm"}, {"dpi": (200, 100)},
               {"dpi": (204, 196)}, {"x_resolution": 40, "y_resolution": 77,
                                     "resolution_unit": "cm"},
               {"x_resolution": 3, "y_resolution": 2, "resolution_unit": "none"}]
for compression, modes in compressions.items():
    for mode in modes:
        for index, (width, height) in enumerate(sizes + ([(2600, 9), (4099, 3)] if mode == "1" else [])):
            for kind in ("noise", "bands"):
                name = f"{compression}-{mode}-{width}x{height}-{kind}"
                path = os.path.join(WORK, name + ".tif")
                image = make_image(mode, width, height, cases, kind)
                options = dict(resolutions[cases % len(resolutions)])
                if compression != "raw":
                    options["compression"] = compression
                image.save(path, **options)
                check_readable(name, path, width, height)
                os.remove(path)
                cases += 1

# Outside what we read: each gives its code, and no output file.
refused = [("group3", "1", {"compression": "group3"}, "FILTER_ERR_COMPRESSION"),
           ("group4", "1", {"compression": "group4"}, "FILTER_ERR_COMPRESSION"),
           ("deflate", "L", {"compression": "tiff_adobe_deflate"}, "FILTER_ERR_COMPRESSION"),
           ("jpeg", "RGB", {"compression": "jpeg"}, "FILTER_ERR_COMPRESSION"),
           ("cmyk", "CMYK", {}, "FILTER_ERR_BAD_DATA"),
           ("rgba", "RGBA", {}, "FILTER_ERR_BAD_DATA"),
           ("gray16", "I;16", {}, "FILTER_ERR_PIXEL_FORMAT")]
for name, mode, options, code in refused:
    path = os.path.join(WORK, name + ".tif")
    Image.new(mode, (20, 10)).save(path, **options)
    check_refused(name, path, code)
    os.remove(path)
    cases += 1

# Every compression level gives the same pixels.
path = os.path.join(WORK, "levels.tif")
make_image("RGB", 301, 219, 7, "noise").save(path)
with Image.open(path) as source:
    want_pixels = source.convert("RGB").tobytes()
for level in ("0", "1", "9"):
    png = os.path.join(WORK, f"levels-{level}.png")
    converted = run("convert", "--png-level", level, path, png)
    if converted.returncode != 0:
        fail(f"level {level}", converted.stderr.strip())
        continue
    with Image.open(png) as result:
        if result.convert("RGB").tobytes() != want_pixels:
            fail(f"level {level}", "PNG pixels differ from Pillow's reading of the TIFF")
    os.remove(png)
os.remove(path)
cases += 1

# Pages after the first are skipped as subfiles: the first page is the image.
path = os.path.join(WORK, "pages.tif")
first, second = make_image("RGB", 40, 30, 1, "noise"), make_image("L", 20, 10, 2, "bands")
first.save(path, save_all=True, append_images=[second])
check_readable("pages", path, 40, 30)
os.remove(path)
cases += 1

for line in failures:
    print("FAIL", line)
print(f"{cases - len(failed_cases)} of {cases} Pillow cases passed")
sys.exit(1 if failures else 0)
