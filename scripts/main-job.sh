#!/usr/bin/env bash
# The main job: build tifffilter natively, make the example TIFFs, and put
# each one through the command-line tool: info, convert to BMP and import to
# a placeable WMF, into out/. Keeps going past failures and reports them.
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
if [ ${#examples[@]} -eq 0 ]; then
    echo "main-job: no example TIFFs in $build/examples" >&2
    exit 1
fi
mkdir -p "$out"

failures=0
# step NAME COMMAND...: runs one step, prints its outcome and the tool's own
# message when it fails.
step() {
    local name=$1
    shift
    local message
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

echo "== info"
for tiff in "${examples[@]}"; do
    step "info $(basename "$tiff")" "$tool" info "$tiff"
done

for pair in "convert bmp" "import wmf"; do
    command=${pair% *}
    extension=${pair#* }
    echo "== $command -> $out/*.$extension"
    for tiff in "${examples[@]}"; do
        name=$(basename "$tiff" .tif)
        target=$out/$name.$extension
        rm -f "$target"
        if step "$command $name.tif -> $name.$extension" "$tool" "$command" "$tiff" "$target"; then
            printf '          %s bytes\n' "$(stat -c %s "$target")"
        fi
    done
done

total=$((3 * ${#examples[@]}))
echo "== $((total - failures)) of $total steps succeeded; outputs in $out"
[ "$failures" -eq 0 ]
