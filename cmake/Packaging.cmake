# Install layout (cmake --install, make install) and the Debian package (make package).
#
#   bin/fenkserver                     the host
#   lib/fenk/WebServices/Nb_Olo.so     the module
#   share/fenk/{schema,upgrade,demo}/  database schema, upgrade scripts, demo data
#   share/doc/fenk/                    README, copyright, changelog, examples/FENK.INI
#   share/man/man1/fenkserver.1.gz
#   lib/systemd/system/fenkserver.service
#   etc/fenk/FENK.INI, etc/logrotate.d/fenk, var/log/fenk, var/lib/fenk
#
# All below the prefix, except that the prefix /usr (the package) puts the last
# line in /etc and /var, as Debian has them. FENK.INI and the unit are written at
# install time by cmake/InstallConfiguration.cmake.
set(FENK_INSTALL_BINDIR bin)
set(FENK_INSTALL_MODULEDIR lib/fenk/WebServices)
set(FENK_INSTALL_DATADIR share/fenk)
set(FENK_INSTALL_DOCDIR share/doc/fenk)

# The host and the module are installed stripped (cmake --install, make install)
# as they are packed (CPACK_STRIP_FILES); their debug information stays in the
# build tree. -DFENK_INSTALL_STRIP=OFF installs them as built.
option(FENK_INSTALL_STRIP "Strip the installed host and module" ON)
if(FENK_INSTALL_STRIP)
  install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()
install(TARGETS fenkserver RUNTIME DESTINATION ${FENK_INSTALL_BINDIR})
install(TARGETS Nb_Olo LIBRARY DESTINATION ${FENK_INSTALL_MODULEDIR})
# The whole of db/: upgrade scripts that others add are taken as they come.
install(DIRECTORY db/ DESTINATION ${FENK_INSTALL_DATADIR} FILES_MATCHING PATTERN "*.sql")

# Debian wants the changelog and the manual page compressed, reproducibly (no name or time in the header).
set(FENK_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/changelog.gz)
execute_process(COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  OUTPUT_FILE ${FENK_CHANGELOG_GZ} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
install(FILES README.md packaging/debian/copyright ${FENK_CHANGELOG_GZ} DESTINATION ${FENK_INSTALL_DOCDIR})
set(FENK_MANPAGE_GZ ${PROJECT_BINARY_DIR}/fenkserver.1.gz)
execute_process(COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/fenkserver.1
  OUTPUT_FILE ${FENK_MANPAGE_GZ} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/fenkserver.1)
install(FILES ${FENK_MANPAGE_GZ} DESTINATION share/man/man1)

install(CODE "
  set(FENK_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(FENK_BINARY_DIR \"${PROJECT_BINARY_DIR}\")
  set(FENK_INSTALL_BINDIR \"${FENK_INSTALL_BINDIR}\")
  set(FENK_INSTALL_MODULEDIR \"${FENK_INSTALL_MODULEDIR}\")
  set(FENK_INSTALL_DOCDIR \"${FENK_INSTALL_DOCDIR}\")")
install(SCRIPT cmake/InstallConfiguration.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fenk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "OLO intake maintainers <fenk@gemeente.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OLO intake service for permit applications")
set(CPACK_PACKAGE_DESCRIPTION
  "The SOAP service a municipality runs to take in permit applications (StUF-LVO
messages) from the national permit portal's message chain into its
case-handling database: the fenkserver host, the Nb_Olo module, the database
schema with upgrade scripts, and a hardened systemd unit.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "postgresql-client, sqlite3, odbc-postgresql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
