# SFTP sessions over the SSH connections of the ssh area.
ostrel_library(sftp
  SOURCES sftp/session.cpp sftp/wire.cpp sftp/transfer.cpp sftp/pool.cpp sftp/stop.cpp sftp/commands.cpp
  DEPS ostrel::base ostrel::ssh)
list(APPEND OSTREL_AREAS ostrel::sftp)
