#!/usr/bin/env bash
# Installs the Debian 12 packages that a job needs, and only those that are
# missing; with everything present it changes nothing and needs no network.
#
#   scripts/install-deps.sh main    native build (libpng for the tool's PNG
#                                   output) and the example TIFFs
#   scripts/install-deps.sh tests   also GoogleTest, clang (sanitizers,
#                                   libFuzzer), MinGW-w64 for both widths,
#                                   32-bit and 64-bit Wine, llvm-dlltool (the
#                                   MSVC import library), pkg-config (the
#                                   install test), libtiff-tools (tiffcp
#                                   writes the CCITT differential cases)
set -euo pipefail

job=${1:-tests}
packages=(cmake make g++ libtiff-dev libpng-dev)
if [ "$job" = tests ]; then
    packages+=(libgtest-dev googletest clang libclang-rt-14-dev
               gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix wine wine32:i386
               gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix wine64
               imagemagick libmagickcore-6.q16-6-extra libwmf-bin python3-pil
               llvm pkg-config libtiff-tools)
elif [ "$job" != main ]; then
    echo "usage: install-deps.sh main|tests" >&2
    exit 2
fi

installed() {
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
run_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "install-deps: need root to install: ${missing[*]}" >&2
        exit 1
    fi
}

for package in "${missing[@]}"; do
    if [[ $package == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        run_as_root dpkg --add-architecture i386
    fi
done
export DEBIAN_FRONTEND=noninteractive
run_as_root apt-get update -q
# With their recommended packages, as on the machines the tests were measured on.
run_as_root apt-get install -y -q "${missing[@]}" </dev/null
