# The puller that applies the service's change feed, block assembly and version download, and the
# download command. Part of the sync library: the engine's pass calls the puller.
target_sources(ostrel_sync PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/node_change.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pull_places.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pull_retries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assembly.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_digest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fetch_ahead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_commands.cpp)
