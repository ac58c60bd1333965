# The folder sync's local file index (SQLite), block hashing (OpenSSL) and ignore rules.
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
ostrel_library(sync_index
  SOURCES
    sync/index.cpp
    sync/hashing.cpp
    sync/ignore_rules.cpp
  DEPS ostrel::platform SQLite::SQLite3 OpenSSL::Crypto)
list(APPEND OSTREL_AREAS ostrel::sync_index)
