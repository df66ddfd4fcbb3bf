# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers. The -posix
# flavour gives std::thread and std::mutex (the tests use them); executables
# run under Wine through CTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TIFFFILTER_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TIFFFILTER_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TIFFFILTER_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TIFFFILTER_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TIFFFILTER_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime libraries go into every binary, so that the DLL and the
# executables need nothing beyond the system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# 64-bit programs run in a 64-bit prefix under Debian's wine64 loader, which
# is not on the PATH.
find_program(TIFFFILTER_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TIFFFILTER_WINE NAMES wine64)
if(TIFFFILTER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TIFFFILTER_WINE})
endif()
