#!/usr/bin/python3
"""TIFFs only the extended reader reads, written by Pillow and ImageMagick:
`tifffilter convert` (its default reader) must give the pixels those programs decode (pages by
--page, Group 4, Deflate, orientation turned as EXIF turns it, BigTIFF,
RGBA composited onto white within one step of rounding).

Usage: pillow_extended.py TOOL WORKDIR. Exits 77 (skipped) without Pillow.
"""
import os
import random
import shutil
import subprocess
import sys

try:
    from PIL import Image, ImageOps
except ImportError:
    print("Pillow is not installed: skipped")
    sys.exit(77)

TOOL, WORK = sys.argv[1], sys.argv[2]
os.makedirs(WORK, exist_ok=True)
failures = []


def picture(mode, width, height, seed):
    rng = random.Random(seed)
    image = Image.new("RGB", (width, height))
    image.putdata([((x * 9 + seed * 40) % 256, (y * 13) % 256, rng.randrange(256))
                   for y in range(height) for x in range(width)])
    if mode == "RGBA":
        alpha = Image.new("L", (width, height))
        alpha.putdata([(x * 23 + y * 7) % 256 for y in range(height) for x in range(width)])
        image.putalpha(alpha)
        return image
    return image.convert(mode)


def ours(name, path, *options):
    out = os.path.join(WORK, name + ".bmp")
    run = subprocess.run([TOOL, "convert", *options, path, out], capture_output=True, text=True)
    if run.returncode != 0:
        failures.append(f"{name}: convert failed: {run.stderr.strip()}")
        return None
    return Image.open(out).convert("RGB")


def compare(name, mine, want, tolerance=0):
    if mine is None:
        return
    want = want.convert("RGB")
    if mine.size != want.size:
        failures.append(f"{name}: size {mine.size}, want {want.size}")
        return
    for i, (a, b) in enumerate(zip(mine.getdata(), want.getdata())):
        if any(abs(p - q) > tolerance for p, q in zip(a, b)):
            failures.append(f"{name}: pixel {i % mine.size[0]},{i // mine.size[0]}: {a}, want {b}")
            return


def white_composite(image):
    background = Image.new("RGBA", image.size, (255, 255, 255, 255))
    return Image.alpha_composite(background, image)


# Pages: each page as Pillow decodes it.
pages = [picture("L", 31, 17, seed) for seed in range(3)]
path = os.path.join(WORK, "pages.tif")
pages[0].save(path, save_all=True, append_images=pages[1:], compression="tiff_lzw")
for page in range(3):
    # -x, the default reader named, stays accepted.
    compare(f"page {page}", ours(f"page{page}", path, "-x", f"--page={page}"), pages[page])

# Group 4, Group 3 and Deflate, which the classic reader refuses.
for compression, mode in (("group4", "1"), ("group3", "1"), ("tiff_adobe_deflate", "RGB"),
                          ("tiff_adobe_deflate", "L")):
    image = picture(mode, 45, 29, 7)
    path = os.path.join(WORK, f"{compression}-{mode}.tif")
    image.save(path, compression=compression)
    compare(f"{compression} {mode}", ours(f"{compression}-{mode}", path), Image.open(path))

# RGBA: composited onto white; Pillow's compositing rounds once, libtiff's
# premultiplied colour once more.
image = picture("RGBA", 33, 21, 3)
path = os.path.join(WORK, "rgba.tif")
image.save(path, compression="tiff_lzw")
compare("RGBA", ours("rgba", path), white_composite(Image.open(path).convert("RGBA")), tolerance=1)

# Orientation: the image turned as EXIF turns it, by ImageMagick's
# -auto-orient (Pillow 9's exif_transpose leaves a TIFF as it is).
magick = shutil.which("convert")
for orientation in range(2, 9) if magick is not None else []:
    image = picture("RGB", 13, 7, orientation)
    path = os.path.join(WORK, f"orientation{orientation}.tif")
    image.save(path, tiffinfo={274: orientation})
    want = os.path.join(WORK, f"orientation{orientation}-want.png")
    if subprocess.run([magick, path, "-auto-orient", want], capture_output=True).returncode != 0:
        failures.append(f"orientation {orientation}: ImageMagick could not turn it")
        continue
    compare(f"orientation {orientation}", ours(f"orientation{orientation}", path), Image.open(want))

# BigTIFF from ImageMagick, against ImageMagick's own reading.
if magick is not None:
    source = os.path.join(WORK, "source.png")
    picture("RGB", 19, 11, 5).save(source)
    path = os.path.join(WORK, "big.tif")
    made = subprocess.run([magick, source, "-compress", "zip", "TIFF64:" + path], capture_output=True)
    want = os.path.join(WORK, "big-want.png")
    read = subprocess.run([magick, path, want], capture_output=True)
    if made.returncode != 0 or read.returncode != 0:
        failures.append("BigTIFF: ImageMagick could not write or read it")
    else:
        with open(path, "rb") as f:
            if f.read(4)[2] != 43:
                failures.append("BigTIFF: ImageMagick did not write version 43")
        compare("BigTIFF", ours("big", path), Image.open(want))

for failure in failures:
    print(failure)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
