# Windows build: the DLL with its exports and its import libraries (the
# command-line tool: tools/tool.cmake). Included from the top CMakeLists.txt when cross-compiling
# for Windows, 32-bit or 64-bit.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TIFFFILTER_DLLTOOL_MACHINE i386:x86-64)
else()
  set(TIFFFILTER_DLLTOOL_MACHINE i386)
endif()

# The .def names the exports with their __stdcall decoration, which only
# 32-bit x86 has; the 64-bit import libraries name the plain ones.
set(TIFFFILTER_DEF_SOURCE ${PROJECT_SOURCE_DIR}/src/filter/tifffilter.def)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  file(READ ${TIFFFILTER_DEF_SOURCE} tifffilter_def)
  string(REGEX REPLACE "^.*(LIBRARY )" "\\1" tifffilter_def "${tifffilter_def}")
  string(REGEX REPLACE "@[0-9]+ " " " tifffilter_def "${tifffilter_def}")
  string(PREPEND tifffilter_def "; The exports of the 64-bit DLL under their plain names at fixed\n"
         "; ordinals (4 and 5 stay empty).\n")
  set(TIFFFILTER_DEF ${CMAKE_CURRENT_BINARY_DIR}/tifffilter.def)
  file(WRITE ${TIFFFILTER_DEF} "${tifffilter_def}")
else()
  set(TIFFFILTER_DEF ${TIFFFILTER_DEF_SOURCE})
endif()

# Linked into the DLL and the tool: libstdc++ and libgcc (under the GCC Runtime
# Library Exception), the MinGW-w64 C runtime's start-up code and winpthreads.
tifffilter_compiler_library(tifffilter_libstdcxx libstdc++.a)
tifffilter_ship_package_license(gcc-runtime "${tifffilter_libstdcxx}")
tifffilter_compiler_library(tifffilter_mingwex libmingwex.a)
tifffilter_ship_package_license(mingw-w64-runtime "${tifffilter_mingwex}")

# The version resource: what Explorer's Properties and installers show.
enable_language(RC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/tifffilter.rc.in
               ${CMAKE_CURRENT_BINARY_DIR}/tifffilter.rc @ONLY)

# The DLL: the released core, its exports fixed by the .def file. --kill-at
# takes the @n decoration off the exported names of the 32-bit __stdcall
# functions; x64 has one calling convention and no decoration to take off.
add_library(tifffilter SHARED ${TIFFFILTER_CORE_OBJECTS} ${TIFFFILTER_DEF_SOURCE}
            ${CMAKE_CURRENT_BINARY_DIR}/tifffilter.rc)
set_target_properties(tifffilter PROPERTIES PREFIX "" OUTPUT_NAME tifffilter)
target_include_directories(tifffilter INTERFACE ${PROJECT_SOURCE_DIR}/include)
target_link_options(tifffilter PRIVATE -Wl,--kill-at -Wl,--no-undefined)
target_link_libraries(tifffilter PRIVATE gdi32 user32 kernel32)
tifffilter_link_deps(tifffilter)

# A released DLL ships stripped, its debug information beside it in
# tifffilter.dll.debug, which the DLL names (.gnu_debuglink) so that a
# debugger reading a crash dump finds it. -g changes no generated code.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  find_program(TIFFFILTER_OBJCOPY NAMES ${TIFFFILTER_MINGW_PREFIX}-objcopy objcopy)
  if(NOT TIFFFILTER_OBJCOPY)
    message(FATAL_ERROR "objcopy not found: it splits the DLL's debug information")
  endif()
  foreach(core tifffilter_core_common tifffilter_core_released)
    target_compile_options(${core} PRIVATE -g)
  endforeach()
  add_custom_command(TARGET tifffilter POST_BUILD
                     COMMAND ${TIFFFILTER_OBJCOPY} --only-keep-debug $<TARGET_FILE:tifffilter>
                             $<TARGET_FILE:tifffilter>.debug
                     COMMAND ${TIFFFILTER_OBJCOPY} --strip-all
                             --add-gnu-debuglink=$<TARGET_FILE:tifffilter>.debug
                             $<TARGET_FILE:tifffilter>
                     VERBATIM)
endif()

# The linker's own import library, written under --kill-at, names the
# undecorated symbols, which the header's __stdcall prototypes cannot bind
# to. dlltool -k over the .def gives the decorated symbols that import the
# plain names: libtifffilter.dll.a for MinGW, and llvm-dlltool the short
# import library MSVC's linker reads, tifffilter.lib.
find_program(TIFFFILTER_DLLTOOL NAMES ${TIFFFILTER_MINGW_PREFIX}-dlltool dlltool)
if(NOT TIFFFILTER_DLLTOOL)
  message(FATAL_ERROR "dlltool not found: it makes the import library")
endif()
find_program(TIFFFILTER_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
set(TIFFFILTER_IMPORT_LIBRARY ${CMAKE_CURRENT_BINARY_DIR}/libtifffilter.dll.a)
set(TIFFFILTER_MSVC_IMPORT_LIBRARY ${CMAKE_CURRENT_BINARY_DIR}/tifffilter.lib)
set_target_properties(tifffilter PROPERTIES ARCHIVE_OUTPUT_NAME tifffilter_linker)
add_custom_command(TARGET tifffilter POST_BUILD
                   COMMAND ${TIFFFILTER_DLLTOOL} -m ${TIFFFILTER_DLLTOOL_MACHINE} -k
                           -d ${TIFFFILTER_DEF} -D tifffilter.dll -l ${TIFFFILTER_IMPORT_LIBRARY}
                   VERBATIM)
if(TIFFFILTER_LLVM_DLLTOOL)
  add_custom_command(TARGET tifffilter POST_BUILD
                     COMMAND ${TIFFFILTER_LLVM_DLLTOOL} -m ${TIFFFILTER_DLLTOOL_MACHINE} -k
                             -d ${TIFFFILTER_DEF} -D tifffilter.dll
                             -l ${TIFFFILTER_MSVC_IMPORT_LIBRARY}
                     VERBATIM)
else()
  message(STATUS "llvm-dlltool not found: no MSVC import library (tifffilter.lib)")
endif()

# cmake --install: what a host developer needs, as in the release zip.
install(FILES $<TARGET_FILE:tifffilter> DESTINATION ${CMAKE_INSTALL_BINDIR})
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  install(FILES $<TARGET_FILE:tifffilter>.debug DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${TIFFFILTER_IMPORT_LIBRARY} ${TIFFFILTER_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TIFFFILTER_LLVM_DLLTOOL)
  install(FILES ${TIFFFILTER_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/tifffilter.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# What a host program links: the header and the import library.
add_library(tifffilter_import INTERFACE)
target_include_directories(tifffilter_import INTERFACE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(tifffilter_import INTERFACE ${TIFFFILTER_IMPORT_LIBRARY})
add_dependencies(tifffilter_import tifffilter)

# Executables link the core objects themselves, so the loader never calls
# their DllMain: a static constructor does the attach instead.
set(TIFFFILTER_EXE_ATTACH_SOURCE ${PROJECT_SOURCE_DIR}/src/platform/windows/exe/module_attach.cpp)

# The example host (examples/host).
include(${PROJECT_SOURCE_DIR}/examples/host/host.cmake)
