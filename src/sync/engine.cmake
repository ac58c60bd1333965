# The folder sync engine: its task with the change watcher, the scanner, the block store and commit
# client, the committer, and the status events. It reads and writes the index of sync_index.
target_sources(ostrel_sync PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/status_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scanner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/committer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/root_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/index_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/watcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/puller.cpp)
target_link_libraries(ostrel_sync PUBLIC ostrel::sync_index)
