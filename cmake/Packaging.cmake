# Installing the shell, and the Debian package made from that installation
# with CPack (`make package`, or `cpack -G DEB` in a build tree).
#
# CPack rather than a debian/ folder: the package is made from the build tree
# the tests ran in, and its name, version, maintainer and description are
# written at build time by vorpel-package-files from the identity compiled
# into the program (src/config/identity.hpp), where debian/control and
# debian/changelog would hold a second copy. Dependencies are computed by
# dpkg-shlibdeps.
#
# Layout under the prefix (/usr in the package):
#   bin/<program>
#   lib/<program>/web-extension/orrery-web-extension.so  (found by the framework)
#   lib/<program>/bundle-type                            (the package only: "deb")
#   share/applications/<identifier>.desktop, share/metainfo/<identifier>.metainfo.xml
#   share/icons/hicolor/{32x32,128x128,256x256}/apps/<identifier>.png
#   share/man/man1/<program>.1.gz, share/doc/<package>/{copyright,changelog.gz}
if(NOT TARGET vorpel-dovuva OR NOT TARGET orrery_web_extension)
  return()
endif()

set(VORPEL_PROGRAM vorpel-dovuva)
set(VORPEL_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)

# The release time written into the changelog, metainfo and manual page: the
# last commit's time in a clone, so the files do not change from one build to
# the next; otherwise now (or SOURCE_DATE_EPOCH when set).
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE VORPEL_RELEASE_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
endif()
if(NOT VORPEL_RELEASE_TIME MATCHES "^[0-9]+$")
  string(TIMESTAMP VORPEL_RELEASE_TIME "%s" UTC)
endif()

add_custom_command(
  OUTPUT ${VORPEL_PACKAGE_FILES}/cpack-settings.cmake ${VORPEL_PACKAGE_FILES}/bundle-type
  COMMAND vorpel-package-files ${VORPEL_PACKAGE_FILES} ${VORPEL_PROGRAM} ${VORPEL_RELEASE_TIME}
  # Debian ships manual pages and changelogs compressed, without a time stamp.
  COMMAND sh -c "gzip -9nf package-files/share/man/man1/*.1 package-files/share/doc/*/changelog"
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS vorpel-package-files
  COMMENT "Writing the package's desktop entry, metainfo and documents"
  VERBATIM)
add_custom_target(package-files ALL
  DEPENDS ${VORPEL_PACKAGE_FILES}/cpack-settings.cmake ${VORPEL_PACKAGE_FILES}/bundle-type)

install(TARGETS ${VORPEL_PROGRAM} RUNTIME DESTINATION bin)
# A loadable module, not an executable: installed without the execute bit
# (and stripped in the package, as the program is).
install(TARGETS orrery_web_extension
        LIBRARY DESTINATION lib/${VORPEL_PROGRAM}/web-extension
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY ${VORPEL_PACKAGE_FILES}/share/ DESTINATION share)
foreach(size_and_file IN ITEMS "32x32;32x32.png" "128x128;128x128.png" "256x256;128x128@2x.png")
  list(GET size_and_file 0 size)
  list(GET size_and_file 1 file)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
          DESTINATION share/icons/hicolor/${size}/apps
          RENAME ${VORPEL_APP_IDENTIFIER}.png)
endforeach()
# The marker that makes `plugin:app|bundle_type` answer "deb": installed by
# cpack into the package only, never by a plain `cmake --install`. cpack runs
# this script with DESTDIR set to its staging folder.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/CPackInstallMarker.cmake @ONLY CONTENT
     "file(INSTALL \"@VORPEL_PACKAGE_FILES@/bundle-type\"
     DESTINATION \"@CPACK_PACKAGING_INSTALL_PREFIX@/lib/@VORPEL_PROGRAM@\")\n")
set(CPACK_INSTALL_SCRIPTS ${CMAKE_BINARY_DIR}/CPackInstallMarker.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# xz for the optimised build's package (about half the size); gzip, several
# times faster, for the packages the tests make of unoptimised builds.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
else()
  set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
endif()
# Name, version, maintainer and description, read when cpack runs.
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake.in
               ${CMAKE_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProject.cmake)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/deb)
include(CPack)
