# Cross-compiled tests, run under Wine through CTest's emulator (set by the
# toolchain file). Every Wine process start costs seconds, so each test binary
# is one CTest test, and all of them share one prefix inside the build folder,
# made once by the wine_prefix fixture before any of them runs.
#
# More Windows-only test programs: call tifffilter_add_wine_test below with
# the binary's name and sources, WITH_CORE to link the filter's objects (with
# the test hooks) and WITH_GTEST for GoogleTest's main. The executables land
# beside tifffilter.dll, so LoadLibraryA("tifffilter.dll") finds it.

set(TIFFFILTER_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources (Debian's googletest package) for the Windows build")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TIFFFILTER_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

find_package(Threads REQUIRED)

set(TIFFFILTER_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(TIFFFILTER_WINE_ENVIRONMENT
    WINEPREFIX=${TIFFFILTER_WINEPREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")

# A 32-bit build gets a 32-bit prefix even where 64-bit Wine is installed too.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TIFFFILTER_WINEARCH win64)
else()
  set(TIFFFILTER_WINEARCH win32)
endif()

if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME wine_prefix
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh ${TIFFFILTER_WINEPREFIX}
                   ${CMAKE_CROSSCOMPILING_EMULATOR} ${TIFFFILTER_WINEARCH})
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
endif()

# tifffilter_add_wine_test(NAME name SOURCES files... [WITH_CORE] [WITH_GTEST]
#                          [ARGS arguments...])
function(tifffilter_add_wine_test)
  cmake_parse_arguments(TEST "WITH_CORE;WITH_GTEST" "NAME" "SOURCES;ARGS" ${ARGN})
  set(sources ${TEST_SOURCES})
  if(TEST_WITH_CORE)
    list(APPEND sources ${TIFFFILTER_SUPPORT_SOURCES} ${TIFFFILTER_EXE_ATTACH_SOURCE}
         ${TIFFFILTER_CORE_HOOKS_OBJECTS})
  endif()
  add_executable(${TEST_NAME} ${sources})
  target_include_directories(${TEST_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src
                             ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${TEST_NAME} PRIVATE
                             TIFFFILTER_CORPUS_DIR="${TIFFFILTER_CORPUS_DIR}"
                             TIFFFILTER_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             TIFFFILTER_UNPACKED_CRASHERS="${TIFFFILTER_UNPACKED_CRASHERS}"
                             TIFFFILTER_DLL_NAME="$<TARGET_FILE_NAME:tifffilter>"
                             TIFFFILTER_EXTENDED_DLL_NAME="$<TARGET_FILE_NAME:tifffilterx>")
  if(TEST_WITH_CORE)
    target_compile_definitions(${TEST_NAME} PRIVATE TIFFFILTER_TEST_HOOKS)
  endif()
  if(TEST_WITH_GTEST)
    target_link_libraries(${TEST_NAME} PRIVATE gtest gtest_main)
  endif()
  target_link_libraries(${TEST_NAME} PRIVATE Threads::Threads gdi32 user32 kernel32)
  if(TEST_WITH_CORE)
    tifffilter_link_deps(${TEST_NAME})
  endif()
  set_target_properties(${TEST_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  add_dependencies(${TEST_NAME} tifffilter tifffilterx)
  add_test(NAME ${TEST_NAME} COMMAND ${TEST_NAME} ${TEST_ARGS})
  set_tests_properties(${TEST_NAME} PROPERTIES ENVIRONMENT "${TIFFFILTER_WINE_ENVIRONMENT}"
                       FIXTURES_REQUIRED wine)
endfunction()

tifffilter_add_wine_test(NAME unit_tests SOURCES ${TIFFFILTER_UNIT_SOURCES} WITH_CORE WITH_GTEST)

# Both DLLs loaded by name beside each other, as hosts load them.
tifffilter_add_wine_test(NAME module_tests
                         SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/modules/second_library_test.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/support/test_files.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/support/tiff_builder.cpp
                         WITH_GTEST)

# Host programs in C and C++ that link the DLL through its import libraries,
# as a Windows host developer's would: MinGW's .dll.a and the MSVC-style .lib.
function(tifffilter_add_wine_consumer name source library)
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${library})
  add_dependencies(${name} tifffilter)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${TIFFFILTER_WINE_ENVIRONMENT}"
                       FIXTURES_REQUIRED wine PASS_REGULAR_EXPRESSION "^consumer: ok")
endfunction()
set(TIFFFILTER_CONSUMER_DIR ${PROJECT_SOURCE_DIR}/tests/consumer)
tifffilter_add_wine_consumer(consumer_c ${TIFFFILTER_CONSUMER_DIR}/consumer.c
                             ${TIFFFILTER_IMPORT_LIBRARY})
set_target_properties(consumer_c PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
tifffilter_add_wine_consumer(consumer_cxx ${TIFFFILTER_CONSUMER_DIR}/consumer_cxx.cpp
                             ${TIFFFILTER_IMPORT_LIBRARY})
if(TIFFFILTER_LLVM_DLLTOOL)
  tifffilter_add_wine_consumer(consumer_msvc_lib ${TIFFFILTER_CONSUMER_DIR}/consumer.c
                               ${TIFFFILTER_MSVC_IMPORT_LIBRARY})
endif()

# The example host under Wine (examples/host).
include(${PROJECT_SOURCE_DIR}/examples/host/host_tests.cmake)

# The command-line tool under Wine: the same answers as natively.
function(tifffilter_add_wine_tool_test name expected)
  add_test(NAME ${name} COMMAND tifffilter_tool ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${TIFFFILTER_WINE_ENVIRONMENT}"
                       FIXTURES_REQUIRED wine PASS_REGULAR_EXPRESSION "${expected}")
endfunction()

tifffilter_add_wine_tool_test(tool_version "^tifffilter ${PROJECT_VERSION}" --version)
tifffilter_add_wine_tool_test(tool_refuses_non_tiff "README.md: FILTER_ERR_BYTE_ORDER \\(5307\\)"
                              info ${PROJECT_SOURCE_DIR}/README.md)
# 124 bytes claiming 26000 x 26000 pixels at 1 bit: a 2,028,000,000-byte
# bitmap, which a 32-bit process cannot hold. The same FILTER_ERR_NO_MEMORY as
# the stand-in gives when memory runs out (native memory_limit_test).
if(TIFFFILTER_WINEARCH STREQUAL "win32")
  tifffilter_add_wine_tool_test(tool_bitmap_beyond_memory "FILTER_ERR_NO_MEMORY \\(5311\\)"
                                convert ${PROJECT_SOURCE_DIR}/tests/data/claim-1bit-26000x26000.tif
                                ${CMAKE_CURRENT_BINARY_DIR}/claim-1bit-26000x26000.bmp)
endif()
set(TIFFFILTER_WINE_TOOL_SAMPLE ${TIFFFILTER_CORPUS_DIR}/libtiff/rgb-3c-8b.tiff)
if(EXISTS ${TIFFFILTER_WINE_TOOL_SAMPLE})
  tifffilter_add_wine_tool_test(tool_info "^width=157 height=151 dpi=300"
                                info ${TIFFFILTER_WINE_TOOL_SAMPLE})
else()
  # Kept as a test that says it is skipped, so the count shows what is missing.
  add_test(NAME tool_info COMMAND ${CMAKE_COMMAND} -E echo
           "skipped: no ${TIFFFILTER_WINE_TOOL_SAMPLE}")
  set_tests_properties(tool_info PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
endif()

# Names outside the ANSI code page: read, written, and imported through a
# path ImportGR can open.
add_test(NAME tool_unicode_names
         COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/unicode_names.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:tifffilter_tool> ${PROJECT_SOURCE_DIR}/tests/data/rgb_3x2.tif
                 ${CMAKE_CURRENT_BINARY_DIR}/unicode_names)
set_tests_properties(tool_unicode_names PROPERTIES ENVIRONMENT "${TIFFFILTER_WINE_ENVIRONMENT}"
                     FIXTURES_REQUIRED wine PASS_REGULAR_EXPRESSION "unicode_names: ok")

# Wildcards expanded as cmd and PowerShell users expect; drive-relative names.
add_test(NAME tool_wildcards
         COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/wildcards.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:tifffilter_tool> ${PROJECT_SOURCE_DIR}/tests/data/rgb_3x2.tif
                 ${CMAKE_CURRENT_BINARY_DIR}/wildcards)
set_tests_properties(tool_wildcards PROPERTIES ENVIRONMENT "${TIFFFILTER_WINE_ENVIRONMENT}"
                     FIXTURES_REQUIRED wine PASS_REGULAR_EXPRESSION "wildcards: ok")

# One import of a 13,500 x 13,500 picture through the DLL: about 1.1 GB at its
# peak, so it runs alone.
tifffilter_add_wine_test(NAME large_import_test
                         SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/wine/large_import_test.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/support/test_files.cpp
                                 ${CMAKE_CURRENT_SOURCE_DIR}/support/tiff_builder.cpp
                         WITH_GTEST)
set_tests_properties(large_import_test PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)

# The release zip of this width, packed and checked by scripts/release as a
# user would take it: exports, imports, stripped, versioned, and a C program
# built from the unpacked zip alone, run under Wine. Release builds only (the
# release DLL is stripped).
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(TIFFFILTER_RELEASE_WIDTH ${TIFFFILTER_WINEARCH})
  add_test(NAME release_zip
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/release --no-build
                   --only-${TIFFFILTER_RELEASE_WIDTH} --${TIFFFILTER_RELEASE_WIDTH} ${PROJECT_BINARY_DIR}
                   --out ${PROJECT_BINARY_DIR}/dist)
  set_tests_properties(release_zip PROPERTIES FIXTURES_REQUIRED wine
                       PASS_REGULAR_EXPRESSION "release: ok")
endif()
