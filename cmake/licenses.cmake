# LICENSE and the licences of the libraries linked into what is installed or
# packed: the codecs' libraries' texts stand in the repository's licenses/;
# the runtimes a build links in statically (the GCC runtime, MinGW-w64's) are
# gathered at configure time into licenses/ of the build tree, from the
# copyright file of the Debian package that holds each
# (tifffilter_ship_package_license). cmake --install puts both in
# share/doc/tifffilter/licenses, scripts/release in the zip's licenses/.
set(TIFFFILTER_LICENSE_DIR ${PROJECT_BINARY_DIR}/licenses)
file(REMOVE_RECURSE ${TIFFFILTER_LICENSE_DIR})
file(MAKE_DIRECTORY ${TIFFFILTER_LICENSE_DIR})

# licenses/NAME.txt: the text of FILE.
function(tifffilter_ship_license name file)
  if(NOT EXISTS "${file}")
    message(WARNING "no licence text for ${name} at ${file}: it is not shipped")
    return()
  endif()
  configure_file("${file}" ${TIFFFILTER_LICENSE_DIR}/${name}.txt COPYONLY)
endfunction()

# licenses/NAME.txt: the copyright file of the package that installed LIBRARY.
function(tifffilter_ship_package_license name library)
  get_filename_component(library "${library}" REALPATH)
  execute_process(COMMAND dpkg-query -S "${library}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE failed ERROR_QUIET)
  # Merged /usr: the package may have recorded the /lib path.
  if(failed AND library MATCHES "^/usr(/lib.*)$")
    execute_process(COMMAND dpkg-query -S "${CMAKE_MATCH_1}" OUTPUT_VARIABLE owner
                    RESULT_VARIABLE failed ERROR_QUIET)
  endif()
  if(failed)
    message(WARNING "no package owns ${library}: the licence of ${name} is not shipped")
    return()
  endif()
  string(REGEX REPLACE "[:,].*" "" package "${owner}")
  tifffilter_ship_license(${name} /usr/share/doc/${package}/copyright)
endfunction()

# The archive the C++ compiler links for NAME (libstdc++.a, libgcc.a, ...).
function(tifffilter_compiler_library variable name)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/licenses/ ${TIFFFILTER_LICENSE_DIR}/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/licenses)
