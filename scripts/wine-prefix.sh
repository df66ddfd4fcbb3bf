#!/usr/bin/env bash
# Makes the Wine prefix that the cross-compiled tests run in, once, and waits
# until Wine has finished setting it up.
#
#   scripts/wine-prefix.sh PREFIX [WINE [ARCH]]
#
# WINE is the loader that runs the tests (wine for 32-bit programs, Debian's
# /usr/lib/wine/wine64 for 64-bit ones) and ARCH the prefix's architecture
# (win32 or win64); the prefix is made by that loader, for that architecture.
# The first program started in a new prefix can fail while Wine is still
# creating it, so this runs a trivial program until one succeeds.
set -uo pipefail

prefix=${1:?usage: wine-prefix.sh PREFIX [WINE]}
wine=${2:-wine}
arch=${3:-}
export WINEPREFIX=$prefix
if [ -n "$arch" ]; then export WINEARCH=$arch; fi
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would wait
# for a user.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A prefix made for the other architecture (say by a plain `wine` before
# WINEARCH was set, or by an older build) is refused by Wine: start it anew.
if [ -n "$arch" ] && [ -f "$prefix/system.reg" ] &&
   ! grep -qx "#arch=$arch" "$prefix/system.reg"; then
    echo "wine-prefix: $prefix is not a $arch prefix; making it again"
    WINEPREFIX=$prefix wineserver -k 2>/dev/null
    rm -rf "$prefix"
fi
# A prefix owned by someone else is refused by Wine; it must be ours.
mkdir -p "$prefix"

if [ ! -f "$prefix/.tifffilter-ready" ]; then
    echo "wine-prefix: creating $prefix"
    "$wine" wineboot -i >/dev/null 2>&1
    wineserver -w
fi

for attempt in 1 2 3 4 5; do
    if "$wine" cmd /c exit 0 >/dev/null 2>&1; then
        touch "$prefix/.tifffilter-ready"
        echo "wine-prefix: ready"
        exit 0
    fi
    echo "wine-prefix: Wine not ready yet (attempt $attempt)"
    wineserver -w
    sleep 2
done
echo "wine-prefix: Wine does not start in $prefix" >&2
exit 1
