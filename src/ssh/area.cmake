# SSH connections with trust on first use of server keys, and terminal sessions (libssh).
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
ostrel_library(ssh
  SOURCES
    ssh/state.cpp
    ssh/known_hosts.cpp
    ssh/private_key.cpp
    ssh/connect.cpp
    ssh/exec.cpp
    ssh/terminal_queue.cpp
    ssh/terminal.cpp
    ssh/key_file.cpp
    ssh/commands.cpp
  DEPS ostrel::base PkgConfig::LIBSSH PkgConfig::GLIB)
list(APPEND OSTREL_AREAS ostrel::ssh)
