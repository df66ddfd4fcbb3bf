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


# PNG keeps what the image has: straight alpha, 16-bit samples, read back by
# Pillow sample for sample.
def png(name, path, *options, expect=0):
    out = os.path.join(WORK, name + ".png")
    if os.path.exists(out):
        os.remove(out)
    run = subprocess.run([TOOL, "convert", *options, path, out], capture_output=True, text=True)
    if run.returncode != expect:
        failures.append(f"{name}: convert to PNG gave {run.returncode}: {run.stderr.strip()}")
        return None
    return Image.open(out) if expect == 0 else run


def same_samples(name, mine, mode, want):
    if mine is None:
        return
    if mine.mode != mode or mine.size != (len(want[0]), len(want)):
        failures.append(f"{name}: a {mine.mode} PNG of {mine.size}, want {mode} of "
                        f"{(len(want[0]), len(want))}")
        return
    got = list(mine.getdata())
    flat = [value for row in want for value in row]
    for i, (a, b) in enumerate(zip(got, flat)):
        if a != b:
            failures.append(f"{name}: pixel {i % mine.size[0]},{i // mine.size[0]}: {a}, want {b}")
            return


def rows_of(image):
    data = list(image.getdata())
    return [data[y * image.size[0]:(y + 1) * image.size[0]] for y in range(image.size[1])]


rng = random.Random(26)
rgba = Image.new("RGBA", (23, 13))
rgba.putdata([tuple(rng.randrange(256) for _ in range(4)) for _ in range(23 * 13)])
path = os.path.join(WORK, "straight-rgba.tif")
rgba.save(path, compression="tiff_adobe_deflate")
same_samples("RGBA to PNG", png("straight-rgba", path), "RGBA", rows_of(rgba))
# Planes and tiles, through tiffcp.
tiffcp = shutil.which("tiffcp")
for name, arguments in (("planes", ["-p", "separate"]), ("tiles", ["-t", "-w", "16", "-l", "16"])):
    if tiffcp is None:
        break
    other = os.path.join(WORK, f"straight-rgba-{name}.tif")
    if subprocess.run([tiffcp, *arguments, path, other], capture_output=True).returncode != 0:
        failures.append(f"RGBA {name}: tiffcp could not write it")
        continue
    same_samples(f"RGBA {name} to PNG", png(f"straight-rgba-{name}", other), "RGBA", rows_of(rgba))
# Turned: the samples turned as EXIF turns them.
turns = {2: Image.FLIP_LEFT_RIGHT, 3: Image.ROTATE_180, 4: Image.FLIP_TOP_BOTTOM,
         5: Image.TRANSPOSE, 6: Image.ROTATE_270, 7: Image.TRANSVERSE, 8: Image.ROTATE_90}
for orientation, turn in turns.items():
    turned = os.path.join(WORK, f"straight-rgba-{orientation}.tif")
    rgba.save(turned, tiffinfo={274: orientation})
    same_samples(f"RGBA orientation {orientation} to PNG", png(f"straight-rgba-{orientation}", turned),
                 "RGBA", rows_of(rgba.transpose(turn)))
# Associated alpha: the colour divided back out, rounded.
# (Pillow writes unassociated alpha only: tiffset marks the premultiplied
# samples as associated.)
premultiplied = Image.new("RGBA", (9, 7))
premultiplied.putdata([(a * r // 255, a * g // 255, a * b // 255, a) for r, g, b, a in
                       (tuple(rng.randrange(256) for _ in range(4)) for _ in range(63))])
path = os.path.join(WORK, "straight-associated.tif")
premultiplied.save(path)
tiffset = shutil.which("tiffset")
if tiffset is not None and subprocess.run([tiffset, "-s", "338", "1", "1", path]).returncode == 0:
    def divided(pixel):
        a = pixel[3]
        return tuple(min(255, (c * 255 + a // 2) // a) if a else 0 for c in pixel[:3]) + (a,)
    straight = [divided(pixel) for pixel in premultiplied.getdata()]
    same_samples("associated alpha to PNG", png("straight-associated", path), "RGBA",
                 [straight[y * 9:(y + 1) * 9] for y in range(7)])
else:
    failures.append("associated alpha: tiffset could not mark the file")
# Gray and alpha.
la = Image.new("LA", (11, 6))
la.putdata([(rng.randrange(256), rng.randrange(256)) for _ in range(66)])
path = os.path.join(WORK, "straight-la.tif")
la.save(path)
same_samples("gray and alpha to PNG", png("straight-la", path), "LA", rows_of(la))
# --background composites as the bitmap does: the PNG is the BMP's pixels.
composited = png("straight-rgba-black", os.path.join(WORK, "straight-rgba.tif"), "--background=black")
bmp = os.path.join(WORK, "straight-rgba-black.bmp")
subprocess.run([TOOL, "convert", "--background=000000", os.path.join(WORK, "straight-rgba.tif"), bmp])
if composited is not None:
    same_samples("RGBA onto black", composited.convert("RGB"), "RGB", rows_of(Image.open(bmp).convert("RGB")))
    if composited.mode not in ("RGB", "P"):
        failures.append(f"RGBA onto black: a {composited.mode} PNG, want no alpha")
# 16-bit gray: a 16-bit PNG (Pillow's mode I), --depth 8 its high bytes;
# 8-bit gray with --depth 16 each value times 257.
gray16 = Image.new("I;16", (17, 9))
gray16.putdata([rng.randrange(65536) for _ in range(17 * 9)])
path = os.path.join(WORK, "straight-gray16.tif")
gray16.save(path)
same_samples("16-bit gray to PNG", png("straight-gray16", path), "I", rows_of(gray16))
same_samples("16-bit gray to PNG, --depth 8", png("straight-gray16-8", path, "--depth=8"), "L",
             [[v >> 8 for v in row] for row in rows_of(gray16)])
gray8 = Image.new("L", (5, 4))
gray8.putdata([rng.randrange(256) for _ in range(20)])
path = os.path.join(WORK, "gray8.tif")
gray8.save(path)
same_samples("8-bit gray to PNG, --depth 16", png("gray8-16", path, "--depth", "16"), "I",
             [[v * 257 for v in row] for row in rows_of(gray8)])
# 16-bit RGBA from ImageMagick, against ImageMagick's reading of our PNG.
if magick is not None:
    path = os.path.join(WORK, "straight-rgba16.tif")
    made = subprocess.run([magick, "-size", "13x7", "gradient:#ff000010-#0000fff0", "-depth", "16",
                           "-alpha", "on", "-define", "tiff:alpha=unassociated", path],
                          capture_output=True)
    mine = png("straight-rgba16", path)
    if made.returncode != 0:
        failures.append("16-bit RGBA: ImageMagick could not write it")
    elif mine is not None:
        ours_png = os.path.join(WORK, "straight-rgba16.png")
        if mine.mode != "RGBA":
            failures.append(f"16-bit RGBA: a {mine.mode} PNG")
        with open(ours_png, "rb") as f:
            header = f.read(26)
        if header[24] != 16 or header[25] != 6:
            failures.append(f"16-bit RGBA: PNG depth {header[24]}, colour type {header[25]}")
        diff = subprocess.run(["compare", "-metric", "AE", path, ours_png, "null:"],
                              capture_output=True, text=True)
        if diff.stderr.strip() != "0":
            failures.append(f"16-bit RGBA: ImageMagick counts {diff.stderr.strip()} differing pixels")

# A JPEG TIFF converts without flags; --classic refuses it as the classic reader does.
photo = picture("RGB", 32, 24, 9)
path = os.path.join(WORK, "photo-jpeg.tif")
photo.save(path, compression="jpeg")
mine = png("photo-jpeg", path)
if mine is not None and mine.size != (32, 24):
    failures.append(f"photo-jpeg: {mine.size}")
refused = png("photo-jpeg-classic", path, "--classic", expect=1)
if refused is not None and "FILTER_ERR_COMPRESSION (5341)" not in refused.stderr:
    failures.append(f"photo-jpeg --classic: {refused.stderr.strip()}")

# --page all: every page its own PNG.
path = os.path.join(WORK, "pages.tif")
out = os.path.join(WORK, "every.png")
run = subprocess.run([TOOL, "convert", "--page=all", path, out], capture_output=True, text=True)
if run.returncode != 0:
    failures.append(f"--page all: {run.stderr.strip()}")
for page in range(3):
    written = os.path.join(WORK, f"every-{page + 1}.png")
    if not os.path.exists(written):
        failures.append(f"--page all wrote no {written}")
        continue
    compare(f"--page all, page {page}", Image.open(written).convert("RGB"), pages[page])

for failure in failures:
    print(failure)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
