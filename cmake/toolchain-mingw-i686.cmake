# Cross build for 32-bit Windows with Debian's MinGW-w64 compilers;
# executables run under Wine through CTest.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TIFFFILTER_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)

find_program(TIFFFILTER_WINE NAMES wine)
if(TIFFFILTER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TIFFFILTER_WINE})
endif()

# Floating point in SSE2's single and double precision, as the 64-bit build
# and libtiff on x86-64 compute it: x87's wider intermediates round the
# extended reader's CIELab light and sample levels differently at the edges.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
