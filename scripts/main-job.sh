#!/usr/bin/env bash
# The main job: build tifffilter natively, make the example TIFFs, and put
# each one through the command-line tool, into out/: the classic examples
# through the classic reader (--classic: info, convert to BMP, import to a
# placeable WMF), the extended ones (Group 4, JPEG, Deflate in tiles, 16-bit
# gray, RGBA, CMYK, three pages) through the tool's default reader (info,
# convert to BMP and to PNG, every page of a multi-page file). Keeps going
# past failures and reports them.
#
#   scripts/main-job.sh           (TIFFFILTER_BUILD_DIR, TIFFFILTER_OUT_DIR override the folders)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${TIFFFILTER_BUILD_DIR:-$root/build/main}
out=${TIFFFILTER_OUT_DIR:-$root/out}
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/install-deps.sh" main || exit 1

echo "== build ($build)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTIFFFILTER_BUILD_TESTS=OFF >/dev/null &&
    cmake --build "$build" -j "$jobs" --target tifffilter_tool examples >/dev/null ||
    { echo "main-job: build failed" >&2; exit 1; }
tool=$build/tifffilter
shopt -s nullglob
examples=("$build"/examples/*.tif)
extended=("$build"/examples/extended/*.tif)
if [ ${#examples[@]} -eq 0 ]; then
    echo "main-job: no example TIFFs in $build/examples" >&2
    exit 1
fi
mkdir -p "$out"

steps=0
failures=0
# step NAME COMMAND...: runs one step, prints its outcome and the tool's own
# message when it fails.
step() {
    local name=$1
    shift
    local message
    steps=$((steps + 1))
    if message=$("$@" 2>&1); then
        printf '  ok      %s\n' "$name"
        [ -n "$message" ] && printf '          %s\n' "$message"
        return 0
    fi
    failures=$((failures + 1))
    printf '  FAILED  %s\n' "$name"
    printf '          %s\n' "$message"
    return 1
}

# written FILE...: the size of each output.
written() {
    local file
    for file in "$@"; do printf '          %s: %s bytes\n' "$(basename "$file")" "$(stat -c %s "$file")"; done
}

echo "== the classic reader (--classic): info"
for tiff in "${examples[@]}"; do
    step "info --classic $(basename "$tiff")" "$tool" info --classic "$tiff"
done

for pair in "convert bmp" "import wmf"; do
    command=${pair% *}
    extension=${pair#* }
    echo "== the classic reader: $command -> $out/*.$extension"
    for tiff in "${examples[@]}"; do
        name=$(basename "$tiff" .tif)
        target=$out/$name.$extension
        rm -f "$target"
        if step "$command --classic $name.tif -> $name.$extension" "$tool" "$command" --classic "$tiff" "$target"; then
            written "$target"
        fi
    done
done

if [ ${#extended[@]} -eq 0 ]; then
    echo "main-job: no extended example TIFFs in $build/examples/extended" >&2
    failures=$((failures + 1))
fi
echo "== the default (extended) reader: info"
for tiff in "${extended[@]}"; do
    step "info extended/$(basename "$tiff")" "$tool" info "$tiff"
done
for extension in bmp png; do
    echo "== the default reader: convert -> $out/extended/*.$extension"
    mkdir -p "$out/extended"
    for tiff in "${extended[@]}"; do
        name=$(basename "$tiff" .tif)
        rm -f "$out/extended/$name".$extension "$out/extended/$name"-*.$extension
        pages=$("$tool" info -v "$tiff" 2>/dev/null | sed -n 's/^pages: //p')
        if [ "${pages:-1}" -gt 1 ]; then
            # Every page: NAME-1, NAME-2, ...
            if step "convert --page=all $name.tif -> $name-1..$pages.$extension" \
                "$tool" convert --page=all "$tiff" "$out/extended/$name.$extension"; then
                written "$out/extended/$name"-*.$extension
            fi
        elif step "convert $name.tif -> $name.$extension" \
            "$tool" convert "$tiff" "$out/extended/$name.$extension"; then
            written "$out/extended/$name.$extension"
        fi
    done
done
# The classic reader refuses what it does not read, with its reason.
if [ -f "$build/examples/extended/jpeg.tif" ]; then
    echo "== the classic reader refuses a JPEG TIFF, as described"
    steps=$((steps + 1))
    if message=$("$tool" convert --classic "$build/examples/extended/jpeg.tif" "$out/extended/refused.bmp" 2>&1); then
        failures=$((failures + 1))
        printf '  FAILED  convert --classic jpeg.tif succeeded\n'
    else
        printf '  ok      %s\n' "$message"
    fi
fi

echo "== $((steps - failures)) of $steps steps succeeded; outputs in $out"
[ "$failures" -eq 0 ]
