include(${CMAKE_CURRENT_LIST_DIR}/index.cmake)
