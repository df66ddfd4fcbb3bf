# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers;
# executables run under 64-bit Wine through CTest.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TIFFFILTER_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)

# 64-bit programs run in a 64-bit prefix under Debian's wine64 loader, which
# is not on the PATH.
find_program(TIFFFILTER_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TIFFFILTER_WINE NAMES wine64)
if(TIFFFILTER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TIFFFILTER_WINE})
endif()
