#!/usr/bin/python3
"""TIFFs written by Pillow with every Orientation, 1 to 8: `tifffilter convert
--extended` must give the picture Pillow loads, byte for byte. Pillow turns a
TIFF upright as it loads it, by the table of ImageOps.exif_transpose: 2-4
flipped, 5 transposed, 6 a quarter turn clockwise, 7 transverse, 8 a quarter
turn anticlockwise (so the stored pixels are checked too: orientation 1).

Usage: orientation.py TOOL WORKDIR. Exits 77 (skipped) without Pillow.
"""
import os
import random
import subprocess
import sys

try:
    from PIL import Image
except ImportError:
    print("Pillow is not installed: skipped")
    sys.exit(77)

TOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []


def make_image(mode, width, height, seed):
    rng = random.Random(seed)
    bands = {"RGB": 3, "L": 1}[mode]
    image = Image.new(mode, (width, height))
    image.frombytes(bytes(rng.randrange(256) for _ in range(bands * width * height)))
    return image


# The turn that makes the stored picture upright, as EXIF defines it.
TURNS = {
    2: Image.Transpose.FLIP_LEFT_RIGHT,
    3: Image.Transpose.ROTATE_180,
    4: Image.Transpose.FLIP_TOP_BOTTOM,
    5: Image.Transpose.TRANSPOSE,
    6: Image.Transpose.ROTATE_270,
    7: Image.Transpose.TRANSVERSE,
    8: Image.Transpose.ROTATE_90,
}

# Odd sizes, so that no turn maps the picture onto itself.
for mode, compression in (("RGB", "raw"), ("L", "tiff_lzw"), ("RGB", "tiff_adobe_deflate")):
    for orientation in range(1, 9):
        name = f"{mode}-{compression}-orientation{orientation}"
        source = os.path.join(WORK, name + ".tif")
        output = os.path.join(WORK, name + ".png")
        image = make_image(mode, 37, 21, orientation)
        upright = image.transpose(TURNS[orientation]) if orientation in TURNS else image
        image.save(source, compression=compression, tiffinfo={274: orientation})
        with Image.open(source) as written:
            want = written.convert("RGB")
        run = subprocess.run([TOOL, "convert", "--extended", source, output],
                             capture_output=True, text=True)
        if run.returncode != 0:
            failures.append(f"{name}: exit {run.returncode}: {run.stderr.strip()}")
            continue
        with Image.open(output) as converted:
            have = converted.convert("RGB")
        if have.size != want.size:
            failures.append(f"{name}: size {have.size}, Pillow {want.size}")
        elif have.tobytes() != want.tobytes():
            failures.append(f"{name}: the pixels differ from Pillow's")
        elif want.tobytes() != upright.convert("RGB").tobytes():
            failures.append(f"{name}: Pillow no longer turns TIFFs upright on loading")

for failure in failures:
    print(failure)
print(f"orientation: {len(failures)} failures")
sys.exit(1 if failures else 0)
