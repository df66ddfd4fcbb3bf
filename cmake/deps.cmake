# The libraries beside our own code, as targets that carry their include
# folders and archives:
#   tifffilter_dep_jpeg     libjpeg-turbo (src/codecs/jpeg.cpp)
#   tifffilter_dep_deflate  libdeflate    (src/codecs/deflate.cpp)
#   tifffilter_dep_zlib     zlib          (src/codecs/deflate.cpp, libpng)
#   tifffilter_dep_png      libpng, with zlib (the tool's PNG output)
#   tifffilter_dep_zstd     libzstd       (src/codecs/zstd.cpp)
#   tifffilter_dep_webp     libwebp       (src/codecs/webp.cpp)
#   tifffilter_dep_lzma     liblzma       (src/codecs/lzma.cpp)
# Every one is linked statically, so that the DLL imports system DLLs only and
# the shared library carries no dependency a host must install.
#
# Natively they are the archives of Debian's -dev packages (libjpeg62-turbo-dev,
# libdeflate-dev, zlib1g-dev, libpng-dev, libzstd-dev, libwebp-dev,
# liblzma-dev). For Windows, zlib is Debian's libz-mingw-w64-dev; libjpeg-turbo
# (with its SIMD code, through nasm), libdeflate, libpng, libzstd's decoder,
# libwebp's decoder and liblzma are compiled once per build tree from Debian's
# own source packages, which scripts/install-deps.sh unpacks into
# TIFFFILTER_DEPS_SOURCES.
#
# tifffilter_link_deps(TARGET) links a binary that holds the core's objects.
# For the fuzz targets, tifffilter_fuzz_deps (tifffilter_add_fuzz_deps) has
# libjpeg-turbo, libdeflate and libzstd compiled with the fuzzer's
# instrumentation.

if(DEFINED ENV{TIFFFILTER_DEPS_SOURCES})
  set(tifffilter_deps_sources_default $ENV{TIFFFILTER_DEPS_SOURCES})
else()
  set(tifffilter_deps_sources_default /usr/src/tifffilter-deps)
endif()
set(TIFFFILTER_DEPS_SOURCES ${tifffilter_deps_sources_default} CACHE PATH
    "Debian's source packages of the codecs' libraries and libpng (scripts/install-deps.sh)")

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

# libzstd's decoder alone (its Makefile's libzstd.a holds the encoder too), C99
# at -O3 as its Makefile builds it; no legacy formats, one thread.
function(tifffilter_add_libzstd name source)
  set(lib ${source}/lib)
  add_library(${name} STATIC ${lib}/common/debug.c ${lib}/common/entropy_common.c
              ${lib}/common/error_private.c ${lib}/common/fse_decompress.c
              ${lib}/common/xxhash.c ${lib}/common/zstd_common.c
              ${lib}/decompress/huf_decompress.c ${lib}/decompress/zstd_ddict.c
              ${lib}/decompress/zstd_decompress.c ${lib}/decompress/zstd_decompress_block.c)
  set_target_properties(${name} PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
  # The x86-64 Huffman loop is in ELF assembly: the C loop stands in for it
  # everywhere, so that every build runs the same decoder.
  target_compile_definitions(${name} PRIVATE ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM
                             ZSTD_NO_TRACE XXH_NAMESPACE=ZSTD_)
  target_compile_options(${name} PRIVATE -O3 -w ${ARGN})
  target_include_directories(${name} SYSTEM PUBLIC ${lib})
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
  foreach(dep jpeg deflate z png16 zstd webp lzma)
    string(TOUPPER ${dep} upper)
    find_library(TIFFFILTER_${upper}_ARCHIVE NAMES lib${dep}.a)
  endforeach()
  find_path(TIFFFILTER_JPEG_INCLUDE jpeglib.h)
  find_path(TIFFFILTER_DEFLATE_INCLUDE libdeflate.h)
  find_path(TIFFFILTER_ZLIB_INCLUDE zlib.h)
  find_path(TIFFFILTER_PNG_INCLUDE png.h PATH_SUFFIXES libpng16)
  find_path(TIFFFILTER_ZSTD_INCLUDE zstd.h)
  find_path(TIFFFILTER_WEBP_INCLUDE webp/decode.h)
  find_path(TIFFFILTER_LZMA_INCLUDE lzma.h)
  foreach(dep JPEG DEFLATE Z ZSTD WEBP LZMA)
    if(NOT TIFFFILTER_${dep}_ARCHIVE)
      message(FATAL_ERROR "lib${dep} archive not found: run scripts/install-deps.sh main "
              "(libjpeg62-turbo-dev, libdeflate-dev, zlib1g-dev, libzstd-dev, libwebp-dev, "
              "liblzma-dev)")
    endif()
  endforeach()
  foreach(dep ZSTD WEBP LZMA)
    string(TOLOWER ${dep} lower)
    add_library(tifffilter_dep_${lower} INTERFACE)
    target_include_directories(tifffilter_dep_${lower} SYSTEM INTERFACE ${TIFFFILTER_${dep}_INCLUDE})
    target_link_libraries(tifffilter_dep_${lower} INTERFACE ${TIFFFILTER_${dep}_ARCHIVE})
  endforeach()
  # liblzma's threads; its single-threaded decoder starts none.
  find_package(Threads REQUIRED)
  target_link_libraries(tifffilter_dep_lzma INTERFACE Threads::Threads)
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
  set(TIFFFILTER_DEPS_LINK_OPTIONS
      -Wl,--exclude-libs,libjpeg.a:libdeflate.a:libz.a:libzstd.a:libwebp.a:liblzma.a)
else()
  set(TIFFFILTER_DEPS_ROOT ${PROJECT_BINARY_DIR}/deps)
  set(TIFFFILTER_DEPS_PREFIX ${TIFFFILTER_DEPS_ROOT}/png)
  file(MAKE_DIRECTORY ${TIFFFILTER_DEPS_PREFIX}/include)

  tifffilter_find_source(TIFFFILTER_JPEG_SOURCE libjpeg-turbo libjpeg-turbo)
  tifffilter_find_source(TIFFFILTER_DEFLATE_SOURCE libdeflate libdeflate)
  tifffilter_find_source(TIFFFILTER_PNG_SOURCE libpng1.6 libpng1.6)
  tifffilter_find_source(TIFFFILTER_ZSTD_SOURCE libzstd libzstd)
  tifffilter_find_source(TIFFFILTER_WEBP_SOURCE libwebp libwebp)
  tifffilter_find_source(TIFFFILTER_LZMA_SOURCE xz-utils xz-utils)
  if(NOT TIFFFILTER_JPEG_SOURCE OR NOT TIFFFILTER_DEFLATE_SOURCE OR NOT TIFFFILTER_PNG_SOURCE OR
     NOT TIFFFILTER_ZSTD_SOURCE OR NOT TIFFFILTER_WEBP_SOURCE OR NOT TIFFFILTER_LZMA_SOURCE)
    message(FATAL_ERROR "Debian's source packages libjpeg-turbo, libdeflate, libpng1.6, libzstd, "
            "libwebp and xz-utils are not all unpacked in ${TIFFFILTER_DEPS_SOURCES}: "
            "run scripts/install-deps.sh windows")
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

  tifffilter_add_libzstd(tifffilter_dep_zstd ${TIFFFILTER_ZSTD_SOURCE})

  # libwebp's decoder library (webpdecoder), static, without its tools and
  # its own threads.
  set(webpPrefix ${TIFFFILTER_DEPS_ROOT}/webp)
  tifffilter_external_build_command(buildWebp webpdecoder)
  ExternalProject_Add(tifffilter_build_webp
    SOURCE_DIR ${TIFFFILTER_WEBP_SOURCE}
    PREFIX ${webpPrefix}/build
    CMAKE_ARGS ${TIFFFILTER_DEPS_CMAKE_ARGS} -DBUILD_SHARED_LIBS=OFF -DWEBP_USE_THREAD=OFF
               -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF
               -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF
               -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF -DWEBP_BUILD_WEBPMUX=OFF
               -DWEBP_BUILD_EXTRAS=OFF
    BUILD_COMMAND ${buildWebp}
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/libwebpdecoder.a ${webpPrefix}/lib/libwebpdecoder.a
            COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/src/webp/decode.h <SOURCE_DIR>/src/webp/types.h
                    ${webpPrefix}/include/webp
    BUILD_BYPRODUCTS ${webpPrefix}/lib/libwebpdecoder.a
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
  file(MAKE_DIRECTORY ${webpPrefix}/include/webp ${webpPrefix}/lib)
  add_library(tifffilter_dep_webp INTERFACE)
  target_include_directories(tifffilter_dep_webp SYSTEM INTERFACE ${webpPrefix}/include)
  target_link_libraries(tifffilter_dep_webp INTERFACE ${webpPrefix}/lib/libwebpdecoder.a)
  add_dependencies(tifffilter_dep_webp tifffilter_build_webp)

  # liblzma, static (its API then declared without dllimport).
  set(lzmaPrefix ${TIFFFILTER_DEPS_ROOT}/lzma)
  tifffilter_external_build_command(buildLzma liblzma)
  ExternalProject_Add(tifffilter_build_lzma
    SOURCE_DIR ${TIFFFILTER_LZMA_SOURCE}
    PREFIX ${lzmaPrefix}/build
    CMAKE_ARGS ${TIFFFILTER_DEPS_CMAKE_ARGS} -DBUILD_SHARED_LIBS=OFF
    BUILD_COMMAND ${buildLzma}
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/liblzma.a ${lzmaPrefix}/lib/liblzma.a
            COMMAND ${CMAKE_COMMAND} -E copy_directory <SOURCE_DIR>/src/liblzma/api ${lzmaPrefix}/include
    BUILD_BYPRODUCTS ${lzmaPrefix}/lib/liblzma.a
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
  file(MAKE_DIRECTORY ${lzmaPrefix}/include ${lzmaPrefix}/lib)
  add_library(tifffilter_dep_lzma INTERFACE)
  target_include_directories(tifffilter_dep_lzma SYSTEM INTERFACE ${lzmaPrefix}/include)
  target_compile_definitions(tifffilter_dep_lzma INTERFACE LZMA_API_STATIC)
  target_link_libraries(tifffilter_dep_lzma INTERFACE ${lzmaPrefix}/lib/liblzma.a)
  add_dependencies(tifffilter_dep_lzma tifffilter_build_lzma)
  set(TIFFFILTER_DEPS_LINK_OPTIONS "")
endif()

# The codecs' libraries: the include folders for the core's objects, the
# archives for every binary made of them.
add_library(tifffilter_deps INTERFACE)
target_link_libraries(tifffilter_deps INTERFACE tifffilter_dep_jpeg tifffilter_dep_deflate
                      tifffilter_dep_zlib tifffilter_dep_zstd tifffilter_dep_webp tifffilter_dep_lzma)
target_link_options(tifffilter_deps INTERFACE ${TIFFFILTER_DEPS_LINK_OPTIONS})

function(tifffilter_link_deps target)
  target_link_libraries(${target} PRIVATE tifffilter_deps)
endfunction()

# libjpeg-turbo (without SIMD), libdeflate and libzstd from Debian's source
# packages, compiled with `flags` (the fuzzer's instrumentation and
# sanitizers), so that a fuzz target's coverage and checks reach into them;
# zlib, libwebp and liblzma stay Debian's.
# Where the sources are not unpacked, tifffilter_fuzz_deps is tifffilter_deps.
function(tifffilter_add_fuzz_deps flags)
  tifffilter_find_source(jpegSource libjpeg-turbo libjpeg-turbo)
  tifffilter_find_source(deflateSource libdeflate libdeflate)
  tifffilter_find_source(zstdSource libzstd libzstd)
  add_library(tifffilter_fuzz_deps INTERFACE)
  if(NOT jpegSource OR NOT deflateSource OR NOT zstdSource)
    message(STATUS "No sources of libjpeg-turbo, libdeflate and libzstd in "
            "${TIFFFILTER_DEPS_SOURCES}: the fuzz targets link Debian's archives, which the "
            "fuzzer does not see into")
    target_link_libraries(tifffilter_fuzz_deps INTERFACE tifffilter_deps)
    return()
  endif()
  string(REPLACE ";" " " flagWords "${flags}")
  tifffilter_add_libjpeg(tifffilter_fuzz_jpeg ${jpegSource} ${PROJECT_BINARY_DIR}/deps/fuzz-jpeg
                         -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DWITH_SIMD=OFF
                         "-DCMAKE_C_FLAGS=${flagWords} -g")
  tifffilter_add_libdeflate(tifffilter_fuzz_deflate ${deflateSource} ${flags})
  # libzstd 1.5.4 forms the address of a match it only prefetches even when
  # the offset of damaged data puts it outside any buffer (its own comment
  # says so): undefined in C, harmless, and not ours to mend.
  tifffilter_add_libzstd(tifffilter_fuzz_zstd ${zstdSource} ${flags} -fno-sanitize=pointer-overflow)
  target_link_libraries(tifffilter_fuzz_deps INTERFACE tifffilter_fuzz_jpeg tifffilter_fuzz_deflate
                        tifffilter_fuzz_zstd tifffilter_dep_zlib tifffilter_dep_webp
                        tifffilter_dep_lzma)
endfunction()
