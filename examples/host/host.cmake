# The example host: a Windows program that loads tifffilter.dll by name, as a
# graphics-import host does. Built beside the DLL.
add_executable(tifffilter_host ${PROJECT_SOURCE_DIR}/examples/host/host.cpp)
target_include_directories(tifffilter_host PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(tifffilter_host PRIVATE gdi32 user32 kernel32)
set_target_properties(tifffilter_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(tifffilter_host tifffilter)
