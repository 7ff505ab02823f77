# Runs at install time: FENK.INI, the unit and the logrotate file carry absolute
# paths, which must be those of the prefix installed to, and `cmake --install
# --prefix` may name another one than the build was configured with.
include("${FENK_SOURCE_DIR}/cmake/InstallPaths.cmake")
fenk_install_paths("${CMAKE_INSTALL_PREFIX}" "${FENK_INSTALL_BINDIR}" "${FENK_INSTALL_MODULEDIR}"
  "${FENK_INSTALL_DOCDIR}")
set(root "${FENK_ROOT_DIR}")

# One folder per destination, so installs running side by side never share one.
string(MD5 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(out "${FENK_BINARY_DIR}/install-generated/${key}")
configure_file("${FENK_SOURCE_DIR}/packaging/FENK.INI.in" "${out}/FENK.INI" @ONLY)
configure_file("${FENK_SOURCE_DIR}/packaging/fenkserver.service.in" "${out}/fenkserver.service" @ONLY)
configure_file("${FENK_SOURCE_DIR}/packaging/logrotate.in" "${out}/fenk" @ONLY)

file(INSTALL "${out}/fenkserver.service" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(INSTALL "${out}/FENK.INI" DESTINATION "${FENK_DOC_DIR}/examples")
file(INSTALL "${out}/fenk" DESTINATION "${root}/etc/logrotate.d")
# A FENK.INI already there is the installation's own and is kept.
if(EXISTS "$ENV{DESTDIR}${FENK_CONFIG_DIR}/FENK.INI")
  message(STATUS "Keeping: $ENV{DESTDIR}${FENK_CONFIG_DIR}/FENK.INI (the new example is in ${FENK_DOC_DIR}/examples)")
else()
  # It holds the database login: not for everyone to read.
  file(INSTALL "${out}/FENK.INI" DESTINATION "${FENK_CONFIG_DIR}"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
endif()
# The package makes these in its postinst, owned by the service's account;
# after any other install the administrator does (README: Installing and running).
if(NOT root STREQUAL "")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${FENK_LOG_DIR}" "$ENV{DESTDIR}${FENK_STATE_DIR}")
endif()
message(STATUS "Without the package, the service needs the account fenk, FENK.INI readable by its group "
  "and ${FENK_LOG_DIR} and ${FENK_STATE_DIR} owned by it: README, \"Installing and running\"")
