# Clipboard sync: the pool item and settings records, the desktop clipboard through GTK, the watcher,
# sending through the block store and receiving.
pkg_check_modules(CLIPSYNC_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(CLIPSYNC_ZLIB REQUIRED IMPORTED_TARGET zlib)
ostrel_library(clipsync
  SOURCES
    clipsync/records.cpp
    clipsync/files.cpp
    clipsync/png_writer.cpp
    clipsync/backend.cpp
    clipsync/send.cpp
    clipsync/receive.cpp
    clipsync/watcher.cpp
    clipsync/commands.cpp
  DEPS ostrel::base ostrel::session PkgConfig::CLIPSYNC_GTK PkgConfig::CLIPSYNC_ZLIB)
list(APPEND OSTREL_AREAS ostrel::clipsync)
