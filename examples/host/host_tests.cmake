# The example host under Wine: its played-back bitmaps against ConvertBufToBmp.
# Included from tests/windows.cmake, after tifffilter_add_wine_test is defined.
tifffilter_add_wine_test(NAME host_tests
                         SOURCES ${PROJECT_SOURCE_DIR}/examples/host/host_test.cpp
                                 ${PROJECT_SOURCE_DIR}/tests/support/test_files.cpp
                                 ${PROJECT_SOURCE_DIR}/tests/support/tiff_builder.cpp
                         WITH_GTEST)
add_dependencies(host_tests tifffilter_host)
