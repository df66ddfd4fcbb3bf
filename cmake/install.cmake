# Install rules of the Linux build: the library with its header, a CMake
# package (find_package(tifffilter) gives tifffilter::tifffilter), a
# pkg-config file, and the tool.
include(CMakePackageConfigHelpers)

set(TIFFFILTER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tifffilter)

install(TARGETS tifffilter EXPORT tifffilterTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tifffilter.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(TARGET tifffilter_tool)
  install(TARGETS tifffilter_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()

install(EXPORT tifffilterTargets NAMESPACE tifffilter:: DESTINATION ${TIFFFILTER_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tifffilterConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/tifffilterConfig.cmake
                              INSTALL_DESTINATION ${TIFFFILTER_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tifffilterConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tifffilterConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tifffilterConfigVersion.cmake
        DESTINATION ${TIFFFILTER_CMAKE_DIR} COMPONENT development)

# pkg-config's paths are taken from where the .pc file lies, so that a tree
# installed with --prefix elsewhere, or moved, still works.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TIFFFILTER_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  string(REGEX REPLACE "[^/]+" ".." tifffilter_up "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  set(TIFFFILTER_PC_PREFIX "\${pcfiledir}/${tifffilter_up}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TIFFFILTER_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(TIFFFILTER_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TIFFFILTER_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(TIFFFILTER_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/tifffilter.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/tifffilter.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tifffilter.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
