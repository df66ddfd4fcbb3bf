#!/usr/bin/python3
"""The causes that include/tifffilter.h and docs/using-the-dll.md list under
each result code are the measured ones: real files of each kind, written by
Pillow and by ImageMagick, get the code whose description names their kind.

Usage: result_codes.py TOOL SOURCE_DIR WORKDIR. Exits 77 (skipped) when
neither Pillow nor ImageMagick's convert is there.
"""
import os
import re
import shutil
import subprocess
import sys

TOOL, SOURCE, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(WORK, exist_ok=True)
try:
    from PIL import Image
except ImportError:
    Image = None
MAGICK = shutil.which("convert")
if Image is None and MAGICK is None:
    print("neither Pillow nor ImageMagick is installed: skipped")
    sys.exit(77)


def header_descriptions():
    """FILTER_ERR_NAME -> the comment above its #define, in one line."""
    text = open(os.path.join(SOURCE, "include", "tifffilter.h")).read()
    found = {}
    for comment, name in re.findall(r"/\*((?:(?!\*/).)*)\*/\s*#define (FILTER_ERR_\w+) \d+",
                                    text, re.S):
        found[name] = " ".join(comment.replace("*", " ").split())
    return found


def guide_descriptions():
    """FILTER_ERR_NAME -> its row in the guide's table of result codes."""
    found = {}
    for line in open(os.path.join(SOURCE, "docs", "using-the-dll.md")):
        match = re.match(r"\|\s*\d+\s*\|\s*`(FILTER_ERR_\w+)`\s*\|(.*)\|\s*$", line)
        if match:
            found[match.group(1)] = " ".join(match.group(2).split())
    return found


def pillow(mode, **options):
    def make(path):
        Image.new(mode, (20, 16)).save(path, **options)
    return make if Image else None


def magick(*arguments, prefix=""):
    def make(path):
        subprocess.run([MAGICK, "-size", "20x16", "gradient:red-blue", "-depth", "8", *arguments,
                        prefix + path], check=True, stderr=subprocess.DEVNULL)
    return make if MAGICK else None


def magick_pages(path):
    subprocess.run([MAGICK, "xc:red[8x8]", "xc:blue[8x8]", path], check=True)


# (file, maker, expected code, the words its description must hold)
CASES = [
    ("pillow-cmyk.tif", pillow("CMYK"), "FILTER_ERR_BAD_DATA", "CMYK"),
    ("pillow-rgba.tif", pillow("RGBA"), "FILTER_ERR_BAD_DATA", "RGBA"),
    ("pillow-gray-alpha.tif", pillow("LA"), "FILTER_ERR_BAD_DATA", "gray-with-alpha"),
    ("pillow-gray16.tif", pillow("I;16"), "FILTER_ERR_PIXEL_FORMAT", "16"),
    ("pillow-float.tif", pillow("F"), "FILTER_ERR_PIXEL_FORMAT", "floating point"),
    ("pillow-lab.tif", pillow("LAB"), "FILTER_ERR_PIXEL_FORMAT", "CIELab"),
    ("pillow-jpeg.tif", pillow("RGB", compression="jpeg"), "FILTER_ERR_COMPRESSION", "JPEG"),
    ("pillow-deflate.tif", pillow("RGB", compression="tiff_adobe_deflate"),
     "FILTER_ERR_COMPRESSION", "Deflate"),
    ("pillow-group3.tif", pillow("1", compression="group3"), "FILTER_ERR_COMPRESSION", "Group 3"),
    ("pillow-group4.tif", pillow("1", compression="group4"), "FILTER_ERR_COMPRESSION", "Group 4"),
    ("pillow.png", pillow("RGB"), "FILTER_ERR_BYTE_ORDER", "PNG"),
    ("magick-cmyk.tif", magick("-colorspace", "CMYK"), "FILTER_ERR_BAD_DATA", "CMYK"),
    ("magick-rgba.tif", magick("-alpha", "set"), "FILTER_ERR_BAD_DATA", "RGBA"),
    ("magick-tiled.tif", magick("-define", "tiff:tile-geometry=16x16"), "FILTER_ERR_BAD_DATA",
     "tiled"),
    ("magick-planes.tif", magick("-interlace", "plane"), "FILTER_ERR_BAD_DATA",
     "separate colour planes"),
    ("magick-orientation.tif", magick("-orient", "bottom-right"), "FILTER_ERR_BAD_DATA",
     "Orientation other than 1"),
    ("magick-pages.tif", magick_pages if MAGICK else None, "FILTER_ERR_BAD_DATA",
     "multi-page document"),
    ("magick-2bit.tif", magick("-colorspace", "gray", "-depth", "2"), "FILTER_ERR_PIXEL_FORMAT",
     "2, 16 or 32 bits per sample"),
    ("magick-rgb16.tif", magick("-depth", "16"), "FILTER_ERR_PIXEL_FORMAT",
     "2, 16 or 32 bits per sample"),
    ("magick-ycbcr.tif", magick("-colorspace", "YCbCr"), "FILTER_ERR_PIXEL_FORMAT", "YCbCr"),
    ("magick-zip.tif", magick("-compress", "zip"), "FILTER_ERR_COMPRESSION", "Deflate"),
    ("magick-fax.tif", magick("-monochrome", "-compress", "fax"), "FILTER_ERR_COMPRESSION",
     "Group 3"),
    ("magick-group4.tif", magick("-monochrome", "-compress", "group4"), "FILTER_ERR_COMPRESSION",
     "Group 4"),
    ("magick-bigtiff.tif", magick(prefix="TIFF64:"), "FILTER_ERR_VERSION", "BigTIFF"),
    ("magick.jpg", magick(), "FILTER_ERR_BYTE_ORDER", "JPEG"),
]

described = {"header": header_descriptions(), "guide": guide_descriptions()}
failures = []
checked = 0
for name, make, code, words in CASES:
    if make is None:
        print(f"{name}: its writer is not installed; left out")
        continue
    path = os.path.join(WORK, name)
    make(path)
    run = subprocess.run([TOOL, "info", "--classic", path], capture_output=True, text=True)
    if not run.stderr.startswith(f"{path}: {code} ("):
        failures.append(f"{name}: want {code}, got {run.stdout.strip()}{run.stderr.strip()}")
    for where, descriptions in described.items():
        if words not in descriptions.get(code, ""):
            failures.append(f"{name}: the {where} does not name '{words}' under {code}: "
                            f"{descriptions.get(code)!r}")
    os.remove(path)
    checked += 1

# Both describe every code alike.
for name in sorted(set(described["header"]) | set(described["guide"])):
    header, guide = described["header"].get(name), described["guide"].get(name)
    if header is None or guide is None:
        failures.append(f"{name} is described in the {'guide' if header is None else 'header'} only")
    elif header != guide:
        failures.append(f"{name}: the header says {header!r}, the guide {guide!r}")
for line in failures:
    print("FAIL", line)
print(f"{checked} files checked against the described causes, {len(failures)} failures")
sys.exit(1 if failures else 0)
