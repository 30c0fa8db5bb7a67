# The version every program prints, the installed layout, the systemd units
# and the Debian packages.
#
# Layout (GNUInstallDirs, FHS; the packages use the prefix /usr):
#   bin/            Quillon, quillon-cloud (the `cloud` program), quillon-render,
#                   tillerdesk (the command-line manager, when built) and
#                   Tillerdesk (the desktop manager)
#   share/quillon/  schema/, templates/ and static/ (the default theme)
#   share/doc/quillon/  README.md, the guides (docs/) and example environment files
#   lib/systemd/system/  quillon.service, quillon-cloud.service
#   lib/sysusers.d/ quillon.conf (the services' user)
#   /etc/logrotate.d/quillon (the access log's rotation; under the prefix
#                   when it is not /usr)
# Two packages (CPack components): `quillon`, everything a server needs, and
# `tillerdesk`, the Qt desktop manager, so a server installs no Qt.

configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/quillon/version.h @ONLY)

include(GNUInstallDirs)

set(QUILLON_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/quillon)
set(QUILLON_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillon)
set(QUILLON_UNIT_DIR lib/systemd/system)
set(QUILLON_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# Programs of the server package.
foreach(program Quillon quillon-render tillerdesk)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT quillon)
  endif()
endforeach()
if(TARGET cloud)
  # "cloud" alone is too common a name for a system's program folder.
  install(TARGETS cloud RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT quillon)
  install(CODE "file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/cloud\"
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillon-cloud\")"
          COMPONENT quillon)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/schema ${PROJECT_SOURCE_DIR}/templates ${PROJECT_SOURCE_DIR}/static
        DESTINATION ${QUILLON_SHARE_DIR} COMPONENT quillon)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${QUILLON_PACKAGING_DIR}/quillon.env.example
              ${QUILLON_PACKAGING_DIR}/cloud.env.example
        DESTINATION ${QUILLON_DOC_DIR} COMPONENT quillon)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${QUILLON_DOC_DIR} COMPONENT quillon)
install(FILES ${QUILLON_PACKAGING_DIR}/systemd/quillon.sysusers DESTINATION lib/sysusers.d
        RENAME quillon.conf COMPONENT quillon)
# The units name the programs by their installed path, which is known only
# when installing (a package installs under another prefix than the build's).
install(CODE "
  set(QUILLON_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(QUILLON_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${QUILLON_DOC_DIR}\")
  foreach(unit quillon.service quillon-cloud.service)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUILLON_UNIT_DIR}/\${unit}\")
    configure_file(\"${QUILLON_PACKAGING_DIR}/systemd/\${unit}.in\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUILLON_UNIT_DIR}/\${unit}\" @ONLY)
  endforeach()
" COMPONENT quillon)

# The access log's logrotate rule: /etc for the packages' prefix /usr.
# file(INSTALL) puts DESTDIR (CPack's staging folder) before it itself.
install(CODE "
  if(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")
    set(logrotate_dir /etc/logrotate.d)
  else()
    set(logrotate_dir \"\${CMAKE_INSTALL_PREFIX}/etc/logrotate.d\")
  endif()
  file(INSTALL \"${QUILLON_PACKAGING_DIR}/logrotate/quillon\" DESTINATION \"\${logrotate_dir}\")
" COMPONENT quillon)

# The desktop package.
if(TARGET Tillerdesk)
  install(TARGETS Tillerdesk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tillerdesk)
endif()

# Debian packages: scripts/package builds them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "Quillon")
set(CPACK_PACKAGE_CONTACT "Quillon developers <quillon@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The install step keeps the prefix /usr and writes under DESTDIR, so the
# units name /usr/bin.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quillon)
if(TARGET Tillerdesk)
  list(APPEND CPACK_COMPONENTS_ALL tillerdesk)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_QUILLON_PACKAGE_NAME quillon)
set(CPACK_DEBIAN_QUILLON_PACKAGE_SECTION web)
set(CPACK_DEBIAN_QUILLON_PACKAGE_RECOMMENDS "mariadb-server, ca-certificates")
set(CPACK_DEBIAN_QUILLON_PACKAGE_CONTROL_EXTRA
    ${QUILLON_PACKAGING_DIR}/debian/postinst ${QUILLON_PACKAGING_DIR}/debian/prerm
    ${QUILLON_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_QUILLON_DESCRIPTION
    "Quillon site group server\nThe kernel Quillon serves a group of web sites from one MariaDB database\nand writes their pages. With the cloud exchange service, the template\npreview, the command-line manager, the schema, the default theme and\nthe systemd units.")

set(CPACK_DEBIAN_TILLERDESK_PACKAGE_NAME tillerdesk)
set(CPACK_DEBIAN_TILLERDESK_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TILLERDESK_PACKAGE_RECOMMENDS quillon)
set(CPACK_DEBIAN_TILLERDESK_DESCRIPTION
    "Quillon desktop manager\nTillerdesk, the operator's Qt desktop program for a Quillon site group.")

include(CPack)

# Tests of the layout and the packages (they need the installed programs,
# so they run after the build, reusing it).
if(QUILLON_BUILD_TESTS)
  add_test(NAME install_units_test
           COMMAND ${QUILLON_PACKAGING_DIR}/units_test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(install_units_test PROPERTIES LABELS "install" TIMEOUT 300 SKIP_RETURN_CODE 77)
  add_test(NAME package_test
           COMMAND ${QUILLON_PACKAGING_DIR}/package_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(package_test PROPERTIES LABELS "package" TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
