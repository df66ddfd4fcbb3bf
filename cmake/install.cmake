# Install rules of the Linux build: the library and libtifffilterx with their
# header, a CMake package (find_package(tifffilter) gives
# tifffilter::tifffilter and tifffilter::tifffilterx), a
# pkg-config file, and the tool with its man page and bash completion.
include(CMakePackageConfigHelpers)

set(TIFFFILTER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tifffilter)

install(TARGETS tifffilter tifffilterx EXPORT tifffilterTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tifffilter.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(TARGET tifffilter_tool)
  install(TARGETS tifffilter_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  # The man page is the tool's --help, made by help2man once the tool is built,
  # so that the two never differ.
  find_program(TIFFFILTER_HELP2MAN help2man)
  if(TIFFFILTER_HELP2MAN)
    set(TIFFFILTER_MAN_PAGE ${PROJECT_BINARY_DIR}/tifffilter.1)
    add_custom_command(OUTPUT ${TIFFFILTER_MAN_PAGE}
                       COMMAND ${TIFFFILTER_HELP2MAN} --no-info --no-discard-stderr
                               "--name=convert TIFF images to BMP, PNG and Windows metafiles"
                               --output=${TIFFFILTER_MAN_PAGE} $<TARGET_FILE:tifffilter_tool>
                       DEPENDS tifffilter_tool VERBATIM)
    add_custom_target(tifffilter_man ALL DEPENDS ${TIFFFILTER_MAN_PAGE})
    install(FILES ${TIFFFILTER_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  else()
    message(STATUS "help2man not found: no man page (scripts/install-deps.sh main installs it)")
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/tifffilter.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tifffilter
          COMPONENT tool)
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
# tifffilter.pc, and tifffilterx.pc for the library whose every call reads
# with the extended reader.
foreach(TIFFFILTER_PC_NAME tifffilter tifffilterx)
  if(TIFFFILTER_PC_NAME STREQUAL tifffilter)
    set(TIFFFILTER_PC_DESCRIPTION
        "TIFF import filter: baseline TIFF to 24-bit DIB sections and metafiles")
  else()
    set(TIFFFILTER_PC_DESCRIPTION
        "TIFF import filter whose every call reads with the extended reader")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tifffilter.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${TIFFFILTER_PC_NAME}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${TIFFFILTER_PC_NAME}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()
