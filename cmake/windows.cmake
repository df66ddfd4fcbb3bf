# Windows build: the DLL with its five exports, and the command-line tool.
# Included from the top CMakeLists.txt when cross-compiling for Windows,
# 32-bit or 64-bit.

# The DLL: the released core, its exports fixed by the .def file. --kill-at
# takes the @n decoration off the exported names of the 32-bit __stdcall
# functions; x64 has one calling convention and no decoration to take off.
add_library(tifffilter SHARED ${TIFFFILTER_CORE_OBJECTS}
            ${CMAKE_SOURCE_DIR}/src/filter/tifffilter.def)
set_target_properties(tifffilter PROPERTIES PREFIX "" OUTPUT_NAME tifffilter)
target_link_options(tifffilter PRIVATE -Wl,--kill-at -Wl,--no-undefined)
target_link_libraries(tifffilter PRIVATE gdi32 user32 kernel32)

# Executables link the core objects themselves, so the loader never calls
# their DllMain: a static constructor does the attach instead.
set(TIFFFILTER_EXE_ATTACH_SOURCE ${CMAKE_SOURCE_DIR}/src/platform/windows/exe/module_attach.cpp)

file(GLOB TIFFFILTER_TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*.cpp)
add_executable(tifffilter_tool ${TIFFFILTER_TOOL_SOURCES} ${TIFFFILTER_EXE_ATTACH_SOURCE}
               ${TIFFFILTER_CORE_OBJECTS})
target_include_directories(tifffilter_tool PRIVATE ${CMAKE_SOURCE_DIR}/include
                           ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(tifffilter_tool PRIVATE gdi32 user32 kernel32)
set_target_properties(tifffilter_tool PROPERTIES OUTPUT_NAME tifffilter)
target_compile_definitions(tifffilter_tool PRIVATE TIFFFILTER_VERSION="${PROJECT_VERSION}")

# The example host (examples/host).
include(${CMAKE_SOURCE_DIR}/examples/host/host.cmake)

# The DLL against the Windows Imaging Component (scripts/bench runs it under
# Wine); it loads the DLL named on its command line.
add_executable(wic_bench ${CMAKE_SOURCE_DIR}/bench/wic_bench.cpp)
target_include_directories(wic_bench PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(wic_bench PRIVATE windowscodecs ole32 gdi32)
