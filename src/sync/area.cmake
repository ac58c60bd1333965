# The device session and sync configuration: the sync state, config.json, the server client with its
# error texts, device registration, and the layout of synced folders and mirrors.
pkg_check_modules(SYNC_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
ostrel_library(sync
  SOURCES
    sync/state.cpp
    sync/config.cpp
    sync/config_file.cpp
    sync/folder_ops.cpp
    sync/client.cpp
    sync/device.cpp
    sync/layout.cpp
    sync/mirrors.cpp
    sync/commands.cpp
  DEPS ostrel::command PkgConfig::SYNC_CRYPTO)
list(APPEND OSTREL_AREAS ostrel::sync)
include(${CMAKE_CURRENT_LIST_DIR}/index.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/engine.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/puller.cmake)
