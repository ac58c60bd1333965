# The puller that applies the service's change feed, block assembly and version download, and the
# download command.
ostrel_library(sync_pull
  SOURCES
    sync/node_change.cpp
    sync/pull_places.cpp
    sync/assembly.cpp
    sync/puller.cpp
    sync/download_commands.cpp
  DEPS ostrel::sync ostrel::sync_index)
list(APPEND OSTREL_AREAS ostrel::sync_pull)
