# What the two Windows cross builds share: Debian's MinGW-w64 compilers of the
# -posix flavour, which gives std::thread and std::mutex (the tests use them),
# and static runtime libraries. Included by toolchain-mingw-i686.cmake and
# toolchain-mingw-x86_64.cmake once they have set TIFFFILTER_MINGW_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)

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
