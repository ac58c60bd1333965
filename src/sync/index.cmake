# The folder sync's local file index (SQLite) and ignore rules.
find_package(SQLite3 REQUIRED)
ostrel_library(sync_index
  SOURCES
    sync/index.cpp
    sync/ignore_rules.cpp
  DEPS ostrel::platform SQLite::SQLite3)
list(APPEND OSTREL_AREAS ostrel::sync_index)
