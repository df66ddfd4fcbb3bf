#!/usr/bin/env bash
# Installs a built tifffilter into a temporary prefix and builds a small C
# program against it twice, through find_package(tifffilter) and through
# pkg-config, and once more with tifffilter as a subproject; each program must
# run and print "consumer: ok".
#
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR [C_COMPILER]   (LIBDIR: lib, as installed)
set -euo pipefail

build=$1
source=$2
libdir_name=$3
cc=${4:-cc}
work=$(mktemp -d "${TMPDIR:-/tmp}/tifffilter-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
consumer=$source/tests/consumer/consumer.c

step() { echo "install_test: $*"; }

step "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$prefix/$libdir_name
for file in "$prefix/include/tifffilter.h" "$libdir/libtifffilter.so" "$libdir/libtifffilterx.so" \
            "$libdir/cmake/tifffilter/tifffilterConfig.cmake" "$libdir/pkgconfig/tifffilter.pc" \
            "$prefix/bin/tifffilter" "$prefix/share/doc/tifffilter/LICENSE"; do
    [ -e "$file" ] || { echo "install_test: ${file#"$prefix"/} not installed" >&2; exit 1; }
done
# The man page (made from --help) and the bash completion, which completes the
# commands and the options of each.
[ -f "$build/tifffilter.1" ] && { [ -f "$prefix/share/man/man1/tifffilter.1" ] &&
    grep -q -- 'png\\-level' "$prefix/share/man/man1/tifffilter.1" &&
    grep -q '^\.SH SYNOPSIS' "$prefix/share/man/man1/tifffilter.1" ||
    { echo "install_test: the man page is not installed, or not the tool's --help" >&2; exit 1; }; }
completion=$prefix/share/bash-completion/completions/tifffilter
[ -f "$completion" ] || { echo "install_test: no bash completion installed" >&2; exit 1; }
offered=$(bash -c 'source "$1"; COMP_WORDS=(tifffilter ""); COMP_CWORD=1; _tifffilter
                   echo "${COMPREPLY[*]}"; COMP_WORDS=(tifffilter convert --pn); COMP_CWORD=2
                   _tifffilter; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$offered" = $'info convert import\n--png-level=' ] ||
    { echo "install_test: the completion offers: $offered" >&2; exit 1; }
# The licence texts of what the tool links in beside ours.
for name in $(cd "$build/licenses" && ls); do
    cmp -s "$build/licenses/$name" "$prefix/share/doc/tifffilter/licenses/$name" ||
        { echo "install_test: share/doc/tifffilter/licenses/$name not installed" >&2; exit 1; }
done
# Only the interface is exported, all of it, by both libraries.
interface='GetFilterInfo GetFilterPref ImportGR GetImageInfo ConvertBufToBmp GetImageInfoEx
ConvertBufToBmpEx GetFilterResultText GetFilterReasonText GetImageInfoEx64 ConvertBufToBmpEx64 GetFileInfoEx ConvertFileToBmpEx DeleteObject GetObjectA DeleteMetaFile
GetMetaFileBitsEx GlobalLock GlobalUnlock GlobalFree GlobalSize'
for library in libtifffilter libtifffilterx; do
    exported=$(nm -D --defined-only "$libdir/$library.so" | awk '{print $3}' | sort)
    [ "$exported" = "$(tr ' ' '\n' <<<"$interface" | grep . | sort)" ] ||
        { echo "install_test: $library.so exports other than its interface:" $exported >&2; exit 1; }
    soname=$(objdump -p "$libdir/$library.so" | awk '/SONAME/ {print $2}')
    [[ $soname == $library.so.* ]] || { echo "install_test: SONAME is '$soname'" >&2; exit 1; }
done

step "find_package(tifffilter)"
cmake -S "$source/tests/install" -B "$work/package" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_COMPILER="$cc" -DCONSUMER_SOURCE="$consumer" >"$work/package.log"
cmake --build "$work/package" >>"$work/package.log"
"$work/package/consumer"

step "pkg-config tifffilter"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046  # the flags are words
"$cc" -std=c99 -Wall -Werror -o "$work/pkgconfig-consumer" "$consumer" \
      $(pkg-config --cflags --libs tifffilter)
LD_LIBRARY_PATH=$libdir "$work/pkgconfig-consumer"
# shellcheck disable=SC2046  # the flags are words
"$cc" -std=c99 -Wall -Werror -o "$work/pkgconfig-consumer-x" "$consumer" \
      $(pkg-config --cflags --libs tifffilterx)
LD_LIBRARY_PATH=$libdir "$work/pkgconfig-consumer-x"

if [ "${TIFFFILTER_INSTALL_TEST_SUBPROJECT:-1}" = 1 ]; then
    step "add_subdirectory"
    cmake -S "$source/tests/install/subproject" -B "$work/subproject" \
          -DTIFFFILTER_SOURCE="$source" -DCONSUMER_SOURCE="$consumer" >"$work/subproject.log"
    cmake --build "$work/subproject" -j 4 --target consumer >>"$work/subproject.log"
    "$work/subproject/consumer"
fi
echo "install_test: ok"
