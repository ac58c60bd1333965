# The folder sync: its state beside the device session's, the commands of the sync page (registration and
# the folder layout are the device session's, the engine's start, stop and unlinking are its own), and
# (engine.cmake, puller.cmake) the engine and the puller. It works on the device session.
pkg_check_modules(SYNC_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
ostrel_library(sync
  SOURCES
    sync/state.cpp
    sync/commands.cpp
  DEPS ostrel::base ostrel::session PkgConfig::SYNC_CRYPTO)
list(APPEND OSTREL_AREAS ostrel::sync)
include(${CMAKE_CURRENT_LIST_DIR}/index.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/engine.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/puller.cmake)
