#!/usr/bin/env bash
# Makes the Wine prefix that the cross-compiled tests run in, once, and waits
# until Wine has finished setting it up.
#
#   scripts/wine-prefix.sh PREFIX [WINE]
#
# The first program started in a new prefix can fail while Wine is still
# creating it, so this runs a trivial program until one succeeds.
set -uo pipefail

prefix=${1:?usage: wine-prefix.sh PREFIX [WINE]}
wine=${2:-wine}
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would wait
# for a user.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A prefix owned by someone else is refused by Wine; it must be ours.
mkdir -p "$prefix"

if [ ! -f "$prefix/.tifffilter-ready" ]; then
    echo "wine-prefix: creating $prefix"
    wineboot -i >/dev/null 2>&1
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
