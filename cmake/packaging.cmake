# `make install` and `make package`. The installed tree is found relative to <prefix>/bin/vantrel,
# so it can be moved:
#   bin/vantrel
#   share/vantrel/vendor, share/vantrel/art      the UI packages and the built-in art
#   share/vantrel/sidecar                        the sidecar's own files
#   lib/vantrel/node_modules                     the npm packages it loads at run time (one has a
#                                                native binding, so they live below lib/), linked
#                                                from share/vantrel/sidecar/node_modules
#   share/applications, share/mime/packages      the desktop entry and the .vantrelx type
#   share/icons/hicolor                          the program's icon
#   share/doc/vantrel                            copyright and changelog

# A program inside this folder is a development run: it may take its sidecar from the source
# tree. An installed one looks only beside itself.
target_compile_definitions(vantrel_host PRIVATE VANTREL_BUILD_DIR="${CMAKE_BINARY_DIR}")

# The icon, drawn into icons/hicolor beside the executables; a build tree's program and the
# installed one take their window and tray icon from there.
set(VANTREL_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/icons.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VANTREL_ICON_DIR}
  COMMAND ${VANTREL_NODE} ${CMAKE_SOURCE_DIR}/tools/draw-icon.js ${VANTREL_ICON_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/icons.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/draw-icon.js ${CMAKE_SOURCE_DIR}/tools/draw-art.js
  COMMENT "Drawing the program's icon into icons/"
  VERBATIM)
add_custom_target(vantrel_icons ALL DEPENDS ${CMAKE_BINARY_DIR}/icons.stamp)
add_dependencies(vantrel_host vantrel_icons)

# The sidecar's run-time npm packages, and the link that lets an installed sidecar find them.
set(VANTREL_SIDECAR_MODULES_DIR ${CMAKE_BINARY_DIR}/sidecar-modules)
file(GLOB_RECURSE VANTREL_SIDECAR_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sidecar/*.js)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/sidecar-modules.stamp
  COMMAND ${VANTREL_NODE} ${CMAKE_SOURCE_DIR}/tools/copy-sidecar-modules.js ${CMAKE_SOURCE_DIR}
          ${VANTREL_SIDECAR_MODULES_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/sidecar-link
  COMMAND ${CMAKE_COMMAND} -E create_symlink ../../../lib/vantrel/node_modules
          ${CMAKE_BINARY_DIR}/sidecar-link/node_modules
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/sidecar-modules.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/copy-sidecar-modules.js ${CMAKE_SOURCE_DIR}/package-lock.json
          ${VANTREL_SIDECAR_SOURCES}
  COMMENT "Copying the sidecar's run-time packages into sidecar-modules/"
  VERBATIM)
add_custom_target(vantrel_sidecar_modules ALL DEPENDS ${CMAKE_BINARY_DIR}/sidecar-modules.stamp)

# What the package's changelog and control file say.
file(READ ${CMAKE_SOURCE_DIR}/package.json VANTREL_PACKAGE_JSON)
string(JSON VANTREL_PACKAGE_VERSION GET ${VANTREL_PACKAGE_JSON} version)
set(VANTREL_MAINTAINER "Vantrel maintainers <maintainers@users.noreply.c-seed-691a1e7e.example>")
string(TIMESTAMP VANTREL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
find_program(VANTREL_GZIP gzip REQUIRED)
execute_process(COMMAND ${VANTREL_GZIP} -9nf ${CMAKE_BINARY_DIR}/doc/changelog
                COMMAND_ERROR_IS_FATAL ANY)

set(VANTREL_FILE_MODE OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(VANTREL_DIR_MODE OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                     WORLD_EXECUTE)

install(TARGETS vantrel RUNTIME DESTINATION bin)
foreach(pair "${VANTREL_VENDOR_DIR}/|share/vantrel/vendor" "${VANTREL_ART_DIR}/|share/vantrel/art"
             "${CMAKE_SOURCE_DIR}/sidecar/|share/vantrel/sidecar"
             "${VANTREL_SIDECAR_MODULES_DIR}/node_modules/|lib/vantrel/node_modules"
             "${VANTREL_ICON_DIR}/hicolor|share/icons")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  install(DIRECTORY ${from} DESTINATION ${to} FILE_PERMISSIONS ${VANTREL_FILE_MODE}
          DIRECTORY_PERMISSIONS ${VANTREL_DIR_MODE})
endforeach()
install(DIRECTORY ${CMAKE_BINARY_DIR}/sidecar-link/ DESTINATION share/vantrel/sidecar)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.vantrel.app.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.vantrel.app.xml DESTINATION share/mime/packages)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION share/doc/vantrel)

# The Debian package. Its dependencies on shared libraries come from dpkg-shlibdeps; the
# sidecar runs on Debian 12's own nodejs. No maintainer scripts: the desktop and MIME caches
# are refreshed by the triggers of desktop-file-utils and shared-mime-info.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${VANTREL_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${VANTREL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "creative desktop canvas")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantrel is a desktop canvas of pages on which people draw, place items\n\
and run whole tools in boxes: text, pictures, schematics that simulate,\n\
data-flow graphs, Python runs, panels and embedded web views.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nodejs (>= 18), python3, libqt6webenginecore6-bin")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ngspice, python3-numpy, python3-matplotlib, gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
