# The libraries beside our own code, as targets that carry their include
# folders and archives:
#   tifffilter_dep_jpeg     libjpeg-turbo (src/codecs/jpeg.cpp)
#   tifffilter_dep_deflate  libdeflate    (src/codecs/deflate.cpp)
#   tifffilter_dep_zlib     zlib          (src/codecs/deflate.cpp, libpng)
#   tifffilter_dep_png      libpng, with zlib (the tool's PNG output)
# Every one is linked statically, so that the DLL imports system DLLs only and
# the shared library carries no dependency a host must install.
#
# Natively they are the archives of Debian's -dev packages (libjpeg62-turbo-dev,
# libdeflate-dev, zlib1g-dev, libpng-dev). For Windows, zlib is Debian's
# libz-mingw-w64-dev; libjpeg-turbo (with its SIMD code, through nasm), libdeflate
# and libpng are compiled once per build tree from Debian's own source packages,
# which scripts/install-deps.sh unpacks into TIFFFILTER_DEPS_SOURCES.
#
# tifffilter_link_deps(TARGET) links a binary that holds the core's objects.
# For the fuzz targets, tifffilter_fuzz_deps (tifffilter_add_fuzz_deps) has
# libjpeg-turbo and libdeflate compiled with the fuzzer's instrumentation.

if(DEFINED ENV{TIFFFILTER_DEPS_SOURCES})
  set(tifffilter_deps_sources_default $ENV{TIFFFILTER_DEPS_SOURCES})
else()
  set(tifffilter_deps_sources_default /usr/src/tifffilter-deps)
endif()
set(TIFFFILTER_DEPS_SOURCES ${tifffilter_deps_sources_default} CACHE PATH
    "Debian's source packages of libjpeg-turbo, libdeflate and libpng (scripts/install-deps.sh)")

# The newest unpacked tree of one source package.
function(tifffilter_find_source variable package stem)
  set(${variable} "" PARENT_SCOPE)
  file(GLOB trees LIST_DIRECTORIES true ${TIFFFILTER_DEPS_SOURCES}/${package}/${stem}-*)
  set(found "")
  foreach(tree ${trees})
    if(IS_DIRECTORY ${tree}/debian)
      list(APPEND found ${tree})
    endif()
  endforeach()
  if(NOT found)
    return()
  endif()
  list(SORT found COMPARE NATURAL ORDER DESCENDING)
  list(GET found 0 tree)
  set(${variable} ${tree} PARENT_SCOPE)
endfunction()

# libdeflate's decompressor is five C files, compiled as its Makefile does
# (C99, -O2), with the CPU features probed at run time.
function(tifffilter_add_libdeflate name source)
  add_library(${name} STATIC ${source}/lib/deflate_decompress.c ${source}/lib/zlib_decompress.c
              ${source}/lib/adler32.c ${source}/lib/utils.c ${source}/lib/x86/cpu_features.c)
  set_target_properties(${name} PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  target_compile_options(${name} PRIVATE -O2 -fomit-frame-pointer -w ${ARGN})
  target_include_directories(${name} SYSTEM PUBLIC ${source})
endfunction()

# libjpeg-turbo's libjpeg API, static, built by its own CMake into
# PREFIX/lib/libjpeg.a and PREFIX/include; the target `name` carries both.
function(tifffilter_add_libjpeg name source prefix)
  tifffilter_external_build_command(build jpeg-static)
  ExternalProject_Add(${name}_build
    SOURCE_DIR ${source}
    PREFIX ${prefix}/build
    # Its Windows default prefix does not configure; nothing is installed there.
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${prefix} -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
               -DWITH_FUZZ=OFF ${ARGN}
    BUILD_COMMAND ${build}
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/libjpeg.a ${prefix}/lib/libjpeg.a
            COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/jpeglib.h <SOURCE_DIR>/jmorecfg.h
                    <SOURCE_DIR>/jerror.h <BINARY_DIR>/jconfig.h ${prefix}/include
    BUILD_BYPRODUCTS ${prefix}/lib/libjpeg.a
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
  file(MAKE_DIRECTORY ${prefix}/include ${prefix}/lib)
  add_library(${name} INTERFACE)
  target_include_directories(${name} SYSTEM INTERFACE ${prefix}/include)
  target_link_libraries(${name} INTERFACE ${prefix}/lib/libjpeg.a)
  add_dependencies(${name} ${name}_build)
endfunction()

include(ExternalProject)

# The libraries' own builds share the parent's make jobs (its jobserver);
# `cmake --build` from inside a make step would run them one at a time.
function(tifffilter_external_build_command variable target)
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(${variable} "$(MAKE)" ${target} PARENT_SCOPE)
  else()
    set(${variable} ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${target} PARENT_SCOPE)
  endif()
endfunction()

if(NOT WIN32)
  foreach(dep jpeg deflate z png16)
    string(TOUPPER ${dep} upper)
    find_library(TIFFFILTER_${upper}_ARCHIVE NAMES lib${dep}.a)
  endforeach()
  find_path(TIFFFILTER_JPEG_INCLUDE jpeglib.h)
  find_path(TIFFFILTER_DEFLATE_INCLUDE libdeflate.h)
  find_path(TIFFFILTER_ZLIB_INCLUDE zlib.h)
  find_path(TIFFFILTER_PNG_INCLUDE png.h PATH_SUFFIXES libpng16)
  foreach(dep JPEG DEFLATE Z)
    if(NOT TIFFFILTER_${dep}_ARCHIVE)
      message(FATAL_ERROR "lib${dep} archive not found: run scripts/install-deps.sh main "
              "(libjpeg62-turbo-dev, libdeflate-dev, zlib1g-dev)")
    endif()
  endforeach()
  add_library(tifffilter_dep_zlib INTERFACE)
  target_include_directories(tifffilter_dep_zlib SYSTEM INTERFACE ${TIFFFILTER_ZLIB_INCLUDE})
  target_link_libraries(tifffilter_dep_zlib INTERFACE ${TIFFFILTER_Z_ARCHIVE})
  add_library(tifffilter_dep_jpeg INTERFACE)
  target_include_directories(tifffilter_dep_jpeg SYSTEM INTERFACE ${TIFFFILTER_JPEG_INCLUDE})
  target_link_libraries(tifffilter_dep_jpeg INTERFACE ${TIFFFILTER_JPEG_ARCHIVE})
  add_library(tifffilter_dep_deflate INTERFACE)
  target_include_directories(tifffilter_dep_deflate SYSTEM INTERFACE ${TIFFFILTER_DEFLATE_INCLUDE})
  target_link_libraries(tifffilter_dep_deflate INTERFACE ${TIFFFILTER_DEFLATE_ARCHIVE})
  if(TIFFFILTER_PNG16_ARCHIVE AND TIFFFILTER_PNG_INCLUDE)
    add_library(tifffilter_dep_png INTERFACE)
    target_include_directories(tifffilter_dep_png SYSTEM INTERFACE ${TIFFFILTER_PNG_INCLUDE})
    target_link_libraries(tifffilter_dep_png INTERFACE ${TIFFFILTER_PNG16_ARCHIVE}
                          tifffilter_dep_zlib m)
  endif()
  # The archives' symbols stay inside each binary: a process that also loads
  # Debian's shared libjpeg or libdeflate (libtiff in the differential tests,
  # or a host) keeps its own, and ours keep our allocators.
  set(TIFFFILTER_DEPS_LINK_OPTIONS -Wl,--exclude-libs,libjpeg.a:libdeflate.a:libz.a)
else()
  set(TIFFFILTER_DEPS_ROOT ${PROJECT_BINARY_DIR}/deps)
  set(TIFFFILTER_DEPS_PREFIX ${TIFFFILTER_DEPS_ROOT}/png)
  file(MAKE_DIRECTORY ${TIFFFILTER_DEPS_PREFIX}/include)

  tifffilter_find_source(TIFFFILTER_JPEG_SOURCE libjpeg-turbo libjpeg-turbo)
  tifffilter_find_source(TIFFFILTER_DEFLATE_SOURCE libdeflate libdeflate)
  tifffilter_find_source(TIFFFILTER_PNG_SOURCE libpng1.6 libpng1.6)
  if(NOT TIFFFILTER_JPEG_SOURCE OR NOT TIFFFILTER_DEFLATE_SOURCE OR NOT TIFFFILTER_PNG_SOURCE)
    message(FATAL_ERROR "Debian's source packages libjpeg-turbo, libdeflate and libpng1.6 are "
            "not all unpacked in ${TIFFFILTER_DEPS_SOURCES}: run scripts/install-deps.sh windows")
  endif()

  find_library(TIFFFILTER_Z_ARCHIVE NAMES libz.a)
  find_path(TIFFFILTER_ZLIB_INCLUDE zlib.h)
  if(NOT TIFFFILTER_Z_ARCHIVE OR NOT TIFFFILTER_ZLIB_INCLUDE)
    message(FATAL_ERROR "zlib for MinGW not found: run scripts/install-deps.sh windows "
            "(libz-mingw-w64-dev)")
  endif()
  add_library(tifffilter_dep_zlib INTERFACE)
  target_include_directories(tifffilter_dep_zlib SYSTEM INTERFACE ${TIFFFILTER_ZLIB_INCLUDE})
  target_link_libraries(tifffilter_dep_zlib INTERFACE ${TIFFFILTER_Z_ARCHIVE})

  # What each library's own build is given: our toolchain, a Release build,
  # no Wine (nothing of theirs is run).
  set(TIFFFILTER_DEPS_CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR=)

  # libjpeg-turbo with its SIMD code, where nasm is there.
  find_program(TIFFFILTER_NASM nasm)
  if(NOT TIFFFILTER_NASM)
    message(WARNING "nasm not found: libjpeg-turbo is built without its SIMD code")
  endif()
  tifffilter_add_libjpeg(tifffilter_dep_jpeg ${TIFFFILTER_JPEG_SOURCE} ${TIFFFILTER_DEPS_ROOT}/jpeg
                         ${TIFFFILTER_DEPS_CMAKE_ARGS} -DCMAKE_ASM_NASM_COMPILER=${TIFFFILTER_NASM})

  tifffilter_add_libdeflate(tifffilter_dep_deflate ${TIFFFILTER_DEFLATE_SOURCE})

  # libpng: static, against MinGW's zlib, without its programs and tests.
  set(TIFFFILTER_PNG_ARCHIVE ${TIFFFILTER_DEPS_PREFIX}/lib/libpng16.a)
  tifffilter_external_build_command(buildPng png_static)
  ExternalProject_Add(tifffilter_build_png
    SOURCE_DIR ${TIFFFILTER_PNG_SOURCE}
    PREFIX ${TIFFFILTER_DEPS_ROOT}/png/build
    CMAKE_ARGS ${TIFFFILTER_DEPS_CMAKE_ARGS} -DCMAKE_INSTALL_PREFIX=${TIFFFILTER_DEPS_PREFIX} -DPNG_SHARED=OFF -DPNG_STATIC=ON
               -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF -Dld-version-script=OFF
               -DZLIB_LIBRARY=${TIFFFILTER_Z_ARCHIVE} -DZLIB_INCLUDE_DIR=${TIFFFILTER_ZLIB_INCLUDE}
    BUILD_COMMAND ${buildPng}
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/libpng16.a ${TIFFFILTER_PNG_ARCHIVE}
            COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/png.h <SOURCE_DIR>/pngconf.h
                    <BINARY_DIR>/pnglibconf.h ${TIFFFILTER_DEPS_PREFIX}/include
    BUILD_BYPRODUCTS ${TIFFFILTER_PNG_ARCHIVE}
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
  add_library(tifffilter_dep_png INTERFACE)
  target_include_directories(tifffilter_dep_png SYSTEM INTERFACE ${TIFFFILTER_DEPS_PREFIX}/include)
  target_link_libraries(tifffilter_dep_png INTERFACE ${TIFFFILTER_PNG_ARCHIVE} tifffilter_dep_zlib)
  add_dependencies(tifffilter_dep_png tifffilter_build_png)
  set(TIFFFILTER_DEPS_LINK_OPTIONS "")
endif()

# The codecs' libraries: the include folders for the core's objects, the
# archives for every binary made of them.
add_library(tifffilter_deps INTERFACE)
target_link_libraries(tifffilter_deps INTERFACE tifffilter_dep_jpeg tifffilter_dep_deflate
                      tifffilter_dep_zlib)
target_link_options(tifffilter_deps INTERFACE ${TIFFFILTER_DEPS_LINK_OPTIONS})

function(tifffilter_link_deps target)
  target_link_libraries(${target} PRIVATE tifffilter_deps)
endfunction()

# libjpeg-turbo (without SIMD) and libdeflate from Debian's source packages,
# compiled with `flags` (the fuzzer's instrumentation and sanitizers), so that
# a fuzz target's coverage and checks reach into them; zlib stays Debian's.
# Where the sources are not unpacked, tifffilter_fuzz_deps is tifffilter_deps.
function(tifffilter_add_fuzz_deps flags)
  tifffilter_find_source(jpegSource libjpeg-turbo libjpeg-turbo)
  tifffilter_find_source(deflateSource libdeflate libdeflate)
  add_library(tifffilter_fuzz_deps INTERFACE)
  if(NOT jpegSource OR NOT deflateSource)
    message(STATUS "No sources of libjpeg-turbo and libdeflate in ${TIFFFILTER_DEPS_SOURCES}: "
            "the fuzz targets link Debian's archives, which the fuzzer does not see into")
    target_link_libraries(tifffilter_fuzz_deps INTERFACE tifffilter_deps)
    return()
  endif()
  string(REPLACE ";" " " flagWords "${flags}")
  tifffilter_add_libjpeg(tifffilter_fuzz_jpeg ${jpegSource} ${PROJECT_BINARY_DIR}/deps/fuzz-jpeg
                         -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DWITH_SIMD=OFF
                         "-DCMAKE_C_FLAGS=${flagWords} -g")
  tifffilter_add_libdeflate(tifffilter_fuzz_deflate ${deflateSource} ${flags})
  target_link_libraries(tifffilter_fuzz_deps INTERFACE tifffilter_fuzz_jpeg tifffilter_fuzz_deflate
                        tifffilter_dep_zlib)
endfunction()
