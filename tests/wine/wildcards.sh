#!/usr/bin/env bash
# The Windows tool expands the wildcards cmd and PowerShell hand it as typed,
# says so when a pattern matches nothing, and names outputs by Windows' path
# rules: "Z:name.tif" is name.tif in Z's current folder, whose output in a
# directory is DIRECTORY\name.bmp.
#
#   wildcards.sh WINE TOOL.exe TIFF WORKDIR   (WINEPREFIX and WINEDEBUG set by the caller)
set -euo pipefail
wine=$1 tool=$2 tiff=$3 work=$4
rm -rf "$work"
mkdir -p "$work/sub" "$work/out"
cd "$work"
for name in b.tif a.tif sub/c.tif; do cp "$tiff" "$name"; done
echo "not a picture" >notes.txt
fail() { echo "wildcards: $*" >&2; exit 1; }
run() { "$wine" "$tool" "$@" 2>&1 | tr -d '\r'; }

said=$(run info '*.tif')
[ "$said" = $'a.tif: width=3 height=2 dpi=72\nb.tif: width=3 height=2 dpi=72' ] ||
    fail "info *.tif says: $said"
said=$(run info 'sub\?.tif' '?.tif')
[ "$said" = $'sub\\c.tif: width=3 height=2 dpi=72\na.tif: width=3 height=2 dpi=72\nb.tif: width=3 height=2 dpi=72' ] ||
    fail "info sub\\?.tif ?.tif says: $said"
# A pattern that matches nothing is told as such, and fails the run.
status=0
said=$(run info '*.tiff') || status=$?
[ "$said" = "*.tiff: cannot read: no file matches the pattern" ] || fail "info *.tiff says: $said"
[ "$status" -ne 0 ] || fail "info *.tiff succeeded"
# Options are not patterns.
said=$(run info --page='*' a.tif || true)
[[ $said == "tifffilter: --page takes"* ]] || fail "--page=* gives: $said"

# Drive-relative names into a directory: out\a.bmp, not Z:a.bmp beside it.
said=$(run convert 'Z:a.tif' 'Z:b.tif' out)
[ -z "$said" ] || fail "convert Z:a.tif Z:b.tif out says: $said"
[ -s out/a.bmp ] && [ -s out/b.bmp ] || fail "out holds: $(ls out)"
[ ! -e a.bmp ] && [ ! -e 'Z:a.bmp' ] || fail "an output landed beside the input: $(ls)"
# A drive-relative output: written in that drive's current folder.
said=$(run convert a.tif 'Z:single.bmp')
[ -z "$said" ] && [ -s single.bmp ] || fail "convert a.tif Z:single.bmp says: $said; here: $(ls)"
echo "wildcards: ok"
