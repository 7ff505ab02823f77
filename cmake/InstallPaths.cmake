# The absolute paths an install below PREFIX writes into FENK.INI, the systemd
# unit and the logrotate file, so that all three name the same directories.
# Used at install time (cmake/InstallConfiguration.cmake) and by the tests,
# which configure the example FENK.INI the same way.
#
#   fenk_install_paths(PREFIX BINDIR MODULEDIR DOCDIR)
#
# BINDIR, MODULEDIR and DOCDIR are relative to PREFIX (FENK_INSTALL_* of
# cmake/Packaging.cmake). Sets in the caller's scope: FENK_ROOT_DIR (where etc/
# and var/ go: the prefix, or "" for /usr), FENK_CONFIG_DIR,
# FENK_LOG_DIR, FENK_STATE_DIR, FENK_BIN_DIR, FENK_MODULE_DIR, FENK_DOC_DIR and
# FENK_UNIT_WRITE_PATHS (the unit's lines that make the log and state
# directories writable).
function(fenk_install_paths prefix bindir moduledir docdir)
  # The prefix /usr (the package) keeps its configuration in /etc and its log
  # and state in /var, as Debian has them; any other prefix holds all of it.
  if(prefix STREQUAL "/usr")
    set(root "")
  else()
    set(root "${prefix}")
  endif()
  set(log_dir "${root}/var/log/fenk")
  set(state_dir "${root}/var/lib/fenk")

  # systemd makes LogsDirectory= and StateDirectory= (owned by the unit's User=)
  # only below /var/log and /var/lib. Elsewhere the install makes the two
  # directories and the administrator hands them to the account; a missing one
  # then stops the start instead of leaving the service without its log.
  if(log_dir MATCHES "^/var/log/(.+)$" AND state_dir MATCHES "^/var/lib/(.+)$")
    string(REGEX REPLACE "^/var/log/" "" logs_name "${log_dir}")
    string(REGEX REPLACE "^/var/lib/" "" state_name "${state_dir}")
    string(CONCAT unit_lines
      "ReadWritePaths=-${log_dir} -${state_dir}\n"
      "LogsDirectory=${logs_name}\n"
      "LogsDirectoryMode=0750\n"
      "StateDirectory=${state_name}\n"
      "StateDirectoryMode=0750")
  else()
    string(CONCAT unit_lines
      "# Made by the install, owned by the account fenk: see the README, \"Installing and running\".\n"
      "ReadWritePaths=${log_dir} ${state_dir}")
  endif()

  set(FENK_ROOT_DIR "${root}" PARENT_SCOPE)
  set(FENK_CONFIG_DIR "${root}/etc/fenk" PARENT_SCOPE)
  set(FENK_LOG_DIR "${log_dir}" PARENT_SCOPE)
  set(FENK_STATE_DIR "${state_dir}" PARENT_SCOPE)
  set(FENK_BIN_DIR "${prefix}/${bindir}" PARENT_SCOPE)
  set(FENK_MODULE_DIR "${prefix}/${moduledir}" PARENT_SCOPE)
  set(FENK_DOC_DIR "${prefix}/${docdir}" PARENT_SCOPE)
  set(FENK_UNIT_WRITE_PATHS "${unit_lines}" PARENT_SCOPE)
endfunction()
