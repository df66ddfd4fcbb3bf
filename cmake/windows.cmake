# Windows build: the DLL with its exports and its import libraries (the
# command-line tool: tools/tool.cmake). Included from the top CMakeLists.txt when cross-compiling
# for Windows, 32-bit or 64-bit.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TIFFFILTER_DLLTOOL_MACHINE i386:x86-64)
else()
  set(TIFFFILTER_DLLTOOL_MACHINE i386)
endif()

# Linked into the DLL and the tool: libstdc++ and libgcc (under the GCC Runtime
# Library Exception), the MinGW-w64 C runtime's start-up code and winpthreads.
tifffilter_compiler_library(tifffilter_libstdcxx libstdc++.a)
tifffilter_ship_package_license(gcc-runtime "${tifffilter_libstdcxx}")
tifffilter_compiler_library(tifffilter_mingwex libmingwex.a)
tifffilter_ship_package_license(mingw-w64-runtime "${tifffilter_mingwex}")

# The version resources (what Explorer's Properties and installers show).
enable_language(RC)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  find_program(TIFFFILTER_OBJCOPY NAMES ${TIFFFILTER_MINGW_PREFIX}-objcopy objcopy)
  if(NOT TIFFFILTER_OBJCOPY)
    message(FATAL_ERROR "objcopy not found: it splits the DLL's debug information")
  endif()
  # -g changes no generated code.
  foreach(core tifffilter_core_common tifffilter_core_released tifffilter_exports
          tifffilter_exports_extended)
    target_compile_options(${core} PRIVATE -g)
  endforeach()
endif()
find_program(TIFFFILTER_DLLTOOL NAMES ${TIFFFILTER_MINGW_PREFIX}-dlltool dlltool)
if(NOT TIFFFILTER_DLLTOOL)
  message(FATAL_ERROR "dlltool not found: it makes the import library")
endif()
find_program(TIFFFILTER_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
if(NOT TIFFFILTER_LLVM_DLLTOOL)
  message(STATUS "llvm-dlltool not found: no MSVC import libraries (tifffilter.lib)")
endif()

# tifffilter_add_dll(NAME objects...): NAME.dll with the exports of the .def
# file at their ordinals, its version resource, its debug information beside
# it and its import libraries libNAME.dll.a and NAME.lib. The variables
# TIFFFILTER_<NAME>_DEF, _IMPORT_LIBRARY and _MSVC_IMPORT_LIBRARY name them.
function(tifffilter_add_dll name description)
  # The .def names the exports with their __stdcall decoration, which only
  # 32-bit x86 has; the 64-bit import libraries name the plain ones.
  file(READ ${PROJECT_SOURCE_DIR}/src/filter/tifffilter.def def)
  string(REPLACE "LIBRARY tifffilter.dll" "LIBRARY ${name}.dll" def "${def}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    string(REGEX REPLACE "^.*(LIBRARY )" "\\1" def "${def}")
    string(REGEX REPLACE "@[0-9]+ " " " def "${def}")
    string(PREPEND def "; The exports of the 64-bit DLL under their plain names at fixed\n"
           "; ordinals (4 and 5 stay empty).\n")
  endif()
  set(defFile ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
  file(WRITE ${defFile}.new "${def}")
  configure_file(${defFile}.new ${defFile} COPYONLY)

  set(TIFFFILTER_RC_NAME ${name})
  set(TIFFFILTER_RC_DESCRIPTION "${description}")
  set(TIFFFILTER_RC_FILE_NAME ${name}.dll)
  set(TIFFFILTER_RC_FILE_TYPE VFT_DLL)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tifffilter.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc @ONLY)

  # --kill-at takes the @n decoration off the exported names of the 32-bit
  # __stdcall functions; x64 has one calling convention and no decoration to
  # take off.
  add_library(${name} SHARED ${ARGN} ${defFile} ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/include)
  target_link_options(${name} PRIVATE -Wl,--kill-at -Wl,--no-undefined)
  target_link_libraries(${name} PRIVATE gdi32 user32 kernel32)
  tifffilter_link_deps(${name})

  # A released DLL ships stripped, its debug information beside it in
  # NAME.dll.debug, which the DLL names (.gnu_debuglink) so that a debugger
  # reading a crash dump finds it.
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    add_custom_command(TARGET ${name} POST_BUILD
                       COMMAND ${TIFFFILTER_OBJCOPY} --only-keep-debug $<TARGET_FILE:${name}>
                               $<TARGET_FILE:${name}>.debug
                       COMMAND ${TIFFFILTER_OBJCOPY} --strip-all
                               --add-gnu-debuglink=$<TARGET_FILE:${name}>.debug
                               $<TARGET_FILE:${name}>
                       VERBATIM)
  endif()

  # The linker's own import library, written under --kill-at, names the
  # undecorated symbols, which the header's __stdcall prototypes cannot bind
  # to. dlltool -k over the .def gives the decorated symbols that import the
  # plain names: libNAME.dll.a for MinGW, and llvm-dlltool the short import
  # library MSVC's linker reads, NAME.lib.
  set(importLibrary ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.dll.a)
  set(msvcImportLibrary ${CMAKE_CURRENT_BINARY_DIR}/${name}.lib)
  set_target_properties(${name} PROPERTIES ARCHIVE_OUTPUT_NAME ${name}_linker)
  add_custom_command(TARGET ${name} POST_BUILD
                     COMMAND ${TIFFFILTER_DLLTOOL} -m ${TIFFFILTER_DLLTOOL_MACHINE} -k
                             -d ${defFile} -D ${name}.dll -l ${importLibrary}
                     VERBATIM)
  if(TIFFFILTER_LLVM_DLLTOOL)
    add_custom_command(TARGET ${name} POST_BUILD
                       COMMAND ${TIFFFILTER_LLVM_DLLTOOL} -m ${TIFFFILTER_DLLTOOL_MACHINE} -k
                               -d ${defFile} -D ${name}.dll -l ${msvcImportLibrary}
                       VERBATIM)
  endif()

  # cmake --install: what a host developer needs, as in the release zip.
  install(FILES $<TARGET_FILE:${name}> DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    install(FILES $<TARGET_FILE:${name}>.debug DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  install(FILES ${importLibrary} ${defFile} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(TIFFFILTER_LLVM_DLLTOOL)
    install(FILES ${msvcImportLibrary} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  string(TOUPPER ${name} upper)
  set(TIFFFILTER_${upper}_DEF ${defFile} PARENT_SCOPE)
  set(TIFFFILTER_${upper}_IMPORT_LIBRARY ${importLibrary} PARENT_SCOPE)
  set(TIFFFILTER_${upper}_MSVC_IMPORT_LIBRARY ${msvcImportLibrary} PARENT_SCOPE)
endfunction()

# tifffilter.dll, the described filter; tifffilterx.dll, the same sources
# whose every call reads with the extended reader, for hosts that cannot
# pass options.
tifffilter_add_dll(tifffilter "TIFF import filter" ${TIFFFILTER_CORE_OBJECTS})
tifffilter_add_dll(tifffilterx "TIFF import filter, extended reader"
                   ${TIFFFILTER_CORE_EXTENDED_OBJECTS})
set(TIFFFILTER_DEF ${TIFFFILTER_TIFFFILTER_DEF})
set(TIFFFILTER_IMPORT_LIBRARY ${TIFFFILTER_TIFFFILTER_IMPORT_LIBRARY})
set(TIFFFILTER_MSVC_IMPORT_LIBRARY ${TIFFFILTER_TIFFFILTER_MSVC_IMPORT_LIBRARY})
install(FILES ${PROJECT_SOURCE_DIR}/include/tifffilter.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# What a host program links: the header and the import library.
add_library(tifffilter_import INTERFACE)
target_include_directories(tifffilter_import INTERFACE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(tifffilter_import INTERFACE ${TIFFFILTER_IMPORT_LIBRARY})
add_dependencies(tifffilter_import tifffilter)

# tifffilter_add_exe_resources(TARGET NAME DESCRIPTION): the version resource
# of NAME.exe and its manifest: the UTF-8 code page as the process's ANSI one
# (Windows 10 1903 and later) and paths beyond MAX_PATH where the system
# allows them.
function(tifffilter_add_exe_resources target name description)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tifffilter.exe.manifest.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${name}.exe.manifest @ONLY)
  set(TIFFFILTER_RC_NAME ${name})
  set(TIFFFILTER_RC_DESCRIPTION "${description}")
  set(TIFFFILTER_RC_FILE_NAME ${name}.exe)
  set(TIFFFILTER_RC_FILE_TYPE VFT_APP)
  # 1 and 24: CREATEPROCESS_MANIFEST_RESOURCE_ID and RT_MANIFEST.
  set(TIFFFILTER_RC_EXTRA "1 24 \"${CMAKE_CURRENT_BINARY_DIR}/${name}.exe.manifest\"")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tifffilter.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${name}.exe.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}.exe.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${name}.exe.rc APPEND PROPERTY OBJECT_DEPENDS
               ${CMAKE_CURRENT_BINARY_DIR}/${name}.exe.manifest)
endfunction()

# Executables link the core objects themselves, so the loader never calls
# their DllMain: a static constructor does the attach instead.
set(TIFFFILTER_EXE_ATTACH_SOURCE ${PROJECT_SOURCE_DIR}/src/platform/windows/exe/module_attach.cpp)

# The example host (examples/host).
include(${PROJECT_SOURCE_DIR}/examples/host/host.cmake)
