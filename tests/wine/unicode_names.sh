#!/usr/bin/env bash
# The Windows tool reads and writes names outside the ANSI code page, and
# imports such a file through a path that ImportGR's ANSI calls can open.
#
#   unicode_names.sh WINE TOOL.exe TIFF WORKDIR   (WINEPREFIX and WINEDEBUG set by the caller)
set -euo pipefail
wine=$1 tool=$2 tiff=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
name=日本-Ελλάδα
cp "$tiff" "$name.tif"
fail() { echo "unicode_names: $*" >&2; exit 1; }
run() { "$wine" "$tool" "$@" 2>&1 | tr -d '\r'; }

said=$(run info "$name.tif")
[ "$said" = "width=3 height=2 dpi=72" ] || fail "info says: $said"
for output in "$name.bmp" "$name.png" "$name.wmf"; do
    command=convert
    [ "${output##*.}" = wmf ] && command=import
    said=$(run "$command" "$name.tif" "$output")
    [ -z "$said" ] || fail "$command to $output says: $said"
    [ -s "$output" ] || fail "$command wrote no $output"
done
# The failure line names the file as it was given.
said=$(run info "$name-missing.tif" || true)
[[ $said == "$name-missing.tif: cannot read: "* ]] || fail "a missing file gives: $said"
echo "unicode_names: ok"
