# Installation: `cmake --install`, the Debian package (`make package`) and what
# a desktop needs to show the application (desktop entry, metainfo, icons,
# manual pages). The resources go to share/quorvel, which the programs find
# relative to their own directory; the build tree mirrors that layout, so that
# build/bin/quorvel finds them the same way and an installed program never
# looks into the source tree.
include(GNUInstallDirs)

# The release these files describe; the version itself is the project's.
set(QUORVEL_RELEASE_DATE 2026-12-17)
set(QUORVEL_RELEASE_DATE_RFC2822 "Thu, 17 Dec 2026 00:00:00 +0000")
set(QUORVEL_PACKAGE_MAINTAINER "Quorvel developers <packaging@quorvel.invalid>"
    CACHE STRING "Maintainer field of the Debian package (Name <address>)")

set(QUORVEL_RESOURCE_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/quorvel)
file(RELATIVE_PATH quorvel_resources_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/quorvel)
set_property(SOURCE src/core/base/app_paths.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             QUORVEL_INSTALLED_RESOURCES="${quorvel_resources_from_bin}")
set_property(SOURCE src/core/base/version.cpp APPEND PROPERTY COMPILE_DEFINITIONS QUORVEL_VERSION="${PROJECT_VERSION}")

# The build tree's share/quorvel: links to the source tree's resources.
get_filename_component(quorvel_build_resources ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${quorvel_resources_from_bin} ABSOLUTE)
file(MAKE_DIRECTORY ${quorvel_build_resources})
foreach(dir assets qss)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${quorvel_build_resources}/${dir} RESULT link_result SYMBOLIC)
  if(NOT link_result EQUAL 0)
    message(FATAL_ERROR "Cannot link ${quorvel_build_resources}/${dir} to ${CMAKE_SOURCE_DIR}/${dir}: ${link_result}")
  endif()
endforeach()

# Generated packaging files: the version filled in, manual pages and the
# changelog compressed as Debian wants them.
set(quorvel_pkg ${CMAKE_BINARY_DIR}/packaging)
configure_file(packaging/quorvel.metainfo.xml.in ${quorvel_pkg}/quorvel.metainfo.xml @ONLY)
configure_file(packaging/quorvel.1.in ${quorvel_pkg}/quorvel.1 @ONLY)
configure_file(packaging/quorvel-run.1.in ${quorvel_pkg}/quorvel-run.1 @ONLY)
configure_file(packaging/changelog.in ${quorvel_pkg}/changelog @ONLY)
find_program(QUORVEL_GZIP gzip REQUIRED)
set(quorvel_compressed "")
foreach(file quorvel.1 quorvel-run.1 changelog)
  add_custom_command(
    OUTPUT ${quorvel_pkg}/${file}.gz
    COMMAND ${QUORVEL_GZIP} -9nkf ${quorvel_pkg}/${file}
    DEPENDS ${quorvel_pkg}/${file}
    VERBATIM)
  list(APPEND quorvel_compressed ${quorvel_pkg}/${file}.gz)
endforeach()
add_custom_target(quorvel_packaging ALL DEPENDS ${quorvel_compressed})

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quorvel-run)
  install(TARGETS quorvel-run RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY assets qss DESTINATION ${QUORVEL_RESOURCE_INSTALL_DIR})
install(FILES packaging/quorvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${quorvel_pkg}/quorvel.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY packaging/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${quorvel_pkg}/quorvel.1.gz ${quorvel_pkg}/quorvel-run.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${quorvel_pkg}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvel)

# The Debian package: `make package` (cpack -G DEB in the build folder).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "Quorvel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "node-graph automations with Python node scripts")
# The first line of the package description is the summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Quorvel builds small automations as node graphs. Each node holds a short
Python script; a run executes every node once, in dependency order, each in
its own Python process, and the values a node publishes become variables of
the nodes downstream of it. Around the editor come a library of automations,
node templates, a scheduler, a debug console, a performance monitor, export
and import of workflows, and a manager of the models of a local Ollama server.

The quorvel-run command runs an automation without a window, from a terminal,
a cron job or CI.]=])
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Libraries from dpkg-shlibdeps; besides them, what is loaded at run time:
# the interpreter of node scripts, Qt's platform plugins (the SVG plugins
# come with libqt6svg6, which the programs link), the SQLite driver of the
# run history, and libzip, opened when an archive is first used.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(quorvel_runtime_depends "python3, qt6-qpa-plugins, libqt6sql6-sqlite")
if(QUORVEL_LIBZIP_SONAME)
  get_filename_component(libzip_dir ${QUORVEL_LIBZIP_FILE} DIRECTORY)
  execute_process(COMMAND dpkg-query -S ${libzip_dir}/${QUORVEL_LIBZIP_SONAME}
                  OUTPUT_VARIABLE libzip_owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(libzip_owner MATCHES "^([^:]+):")
    string(APPEND quorvel_runtime_depends ", ${CMAKE_MATCH_1}")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${quorvel_runtime_depends})
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
