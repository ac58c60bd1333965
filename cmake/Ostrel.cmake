# ostrel_library(<name> SOURCES ... [DEPS ...]): one static library per area, reachable as ostrel::<name>.
function(ostrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(ostrel_${name} STATIC ${ARG_SOURCES})
  add_library(ostrel::${name} ALIAS ostrel_${name})
  target_include_directories(ostrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ostrel_${name} PUBLIC ${ARG_DEPS})
  ostrel_use_pch(ostrel_${name})
  # Areas add sources after the library is made (target_sources in their .cmake files): the grouping
  # waits for the end of the folder's list file.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL ostrel_unity [[ostrel_${name}]])")
endfunction()

# Unity builds: a target's C++ sources are compiled in groups of OSTREL_UNITY_GROUP, each group one
# translation unit that includes its files. Most of a file's compile time goes into the headers and the
# JSON and GoogleTest templates that its neighbours instantiate again; a group pays for them once, which
# halves a cold build. Files of one group share a translation unit, so names in their unnamed namespaces
# must differ. The group files include their sources by paths relative to themselves, so two clones
# produce the same group files and share the compiler cache. OSTREL_UNITY=OFF compiles file by file (for
# tools that read compile_commands.json, and to check that every file includes what it uses).
# Groups of eight took a cold two-core build's compiling from 1,014 to about 830 processor-seconds against
# groups of four (and a warm one's cache lookups, about a second each with the precompiled header, from
# 114 to 68).
option(OSTREL_UNITY "Compile each target's sources in groups" ON)
set(OSTREL_UNITY_GROUP 8 CACHE STRING "Sources per unity translation unit")

function(ostrel_unity target)
  if(NOT OSTREL_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(grouped "")
  set(kept "")
  foreach(s IN LISTS sources)
    cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE file)
    get_source_file_property(defs ${file} COMPILE_DEFINITIONS)
    # Only plain C++ files of the source tree; a file with definitions of its own keeps its unit.
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${file} NORMALIZE in_tree)
    if(file MATCHES "\\.cpp$" AND in_tree AND NOT defs)
      list(APPEND grouped ${file})
    else()
      list(APPEND kept ${s})
    endif()
  endforeach()
  list(LENGTH grouped count)
  if(count LESS 2)
    return()
  endif()
  list(SORT grouped)
  foreach(file IN LISTS grouped)
    set_property(GLOBAL APPEND PROPERTY OSTREL_GROUPED_SOURCES "${target}\t${file}")
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/unity)
  set(units "")
  set(text "")
  set(in_unit 0)
  set(index 0)
  foreach(file IN LISTS grouped)
    cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${dir} OUTPUT_VARIABLE relative)
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR in_unit "${in_unit} + 1")
    if(in_unit EQUAL OSTREL_UNITY_GROUP)
      file(CONFIGURE OUTPUT ${dir}/${target}_${index}.cpp CONTENT "${text}")
      list(APPEND units ${dir}/${target}_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(text "")
      set(in_unit 0)
    endif()
  endforeach()
  if(in_unit GREATER 0)
    file(CONFIGURE OUTPUT ${dir}/${target}_${index}.cpp CONTENT "${text}")
    list(APPEND units ${dir}/${target}_${index}.cpp)
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${units})
endfunction()

# ostrel_embed_web(<target> <dist folder>): compiles every file of the built web UI into a compressed
# GResource below /ostrel/web and adds it to the target.
function(ostrel_embed_web target dist)
  if(NOT EXISTS ${dist}/index.html)
    message(FATAL_ERROR "The web UI is not built (${dist}/index.html is missing): run 'npm run build' in ui/ "
                        "or use scripts/run, which does it.")
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${dist} ${dist}/*)
  list(SORT files)
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/ostrel/web\">\n")
  set(deps "")
  foreach(f IN LISTS files)
    string(APPEND xml "    <file compressed=\"true\">${f}</file>\n")
    list(APPEND deps ${dist}/${f})
  endforeach()
  string(APPEND xml "  </gresource>\n  <gresource prefix=\"/ostrel/icons\">\n    <file>zemlor-ostrel.png</file>\n  </gresource>\n</gresources>\n")
  list(APPEND deps ${PROJECT_SOURCE_DIR}/data/zemlor-ostrel.png)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/web.gresource.xml.in "${xml}")
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/web.gresource.xml.in ${CMAKE_CURRENT_BINARY_DIR}/web.gresource.xml COPYONLY)
  pkg_get_variable(GLIB_COMPILE_RESOURCES gio-2.0 glib_compile_resources)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/web_resources.c
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${dist} --sourcedir=${PROJECT_SOURCE_DIR}/data --generate-source --c-name=ostrel_web
            --target=${CMAKE_CURRENT_BINARY_DIR}/web_resources.c ${CMAKE_CURRENT_BINARY_DIR}/web.gresource.xml
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/web.gresource.xml ${deps}
    COMMENT "Embedding the web UI")
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/web_resources.c)
  target_link_libraries(${target} PRIVATE PkgConfig::GLIB)
endfunction()

# Precompiled headers: the heavy headers that nearly every source includes (the JSON library, {fmt} and
# the standard library parts the command types use) are compiled once into one header unit, which every
# area library reuses; the test programs share a second one that adds GoogleTest. OSTREL_PCH=OFF turns
# them off (for example to check that every file includes what it uses).
option(OSTREL_PCH "Use precompiled headers" ON)
set(OSTREL_PCH_HEADERS <nlohmann/json.hpp> <fmt/format.h> <algorithm> <chrono> <expected> <filesystem>
    <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread> <unordered_map>
    <variant> <vector>)
if(OSTREL_PCH)
  file(WRITE ${CMAKE_BINARY_DIR}/pch/pch_base.cpp "// The translation unit that builds the shared precompiled header.\n")
  add_library(ostrel_pch_base STATIC ${CMAKE_BINARY_DIR}/pch/pch_base.cpp)
  target_link_libraries(ostrel_pch_base PUBLIC fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  # GLib's flags give every area -pthread (which defines _REENTRANT); a header unit built without it is refused.
  target_compile_options(ostrel_pch_base PRIVATE -pthread)
  target_precompile_headers(ostrel_pch_base PRIVATE ${OSTREL_PCH_HEADERS})
endif()

# The test programs' own code is compiled without optimisation: about half the compile time of -O2 for
# the GoogleTest-heavy sources, while the code under test (the area libraries) keeps the program's
# optimisation. The tests' precompiled header gets the same options, or the compiler would refuse it.
set(OSTREL_TEST_COMPILE_OPTIONS $<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:RelWithDebInfo>>:-O0>)

# ostrel_use_pch(<target> [TESTS]): the target reuses the shared precompiled header (TESTS: the test one,
# and the test programs' compile options).
function(ostrel_use_pch target)
  if("TESTS" IN_LIST ARGN)
    target_compile_options(${target} PRIVATE ${OSTREL_TEST_COMPILE_OPTIONS})
  endif()
  if(NOT OSTREL_PCH)
    return()
  endif()
  if("TESTS" IN_LIST ARGN)
    if(NOT TARGET ostrel_pch_tests)
      file(WRITE ${CMAKE_BINARY_DIR}/pch/pch_tests.cpp "// The translation unit that builds the tests' precompiled header.\n")
      add_library(ostrel_pch_tests STATIC ${CMAKE_BINARY_DIR}/pch/pch_tests.cpp)
      target_link_libraries(ostrel_pch_tests PUBLIC fmt::fmt nlohmann_json::nlohmann_json Threads::Threads
                            GTest::gtest GTest::gmock)
      target_compile_options(ostrel_pch_tests PRIVATE -pthread ${OSTREL_TEST_COMPILE_OPTIONS})
      target_precompile_headers(ostrel_pch_tests PRIVATE ${OSTREL_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
    endif()
    target_precompile_headers(${target} REUSE_FROM ostrel_pch_tests)
  else()
    target_precompile_headers(${target} REUSE_FROM ostrel_pch_base)
  endif()
endfunction()

# Fails the configuration when two files of one grouped target define the same internal name (see
# cmake/internal_names.py): wherever the groups split them today, a later file can put them in one unit.
# Runs once, after every folder has grouped its targets.
function(ostrel_check_internal_names)
  get_property(entries GLOBAL PROPERTY OSTREL_GROUPED_SOURCES)
  if(NOT entries)
    return()
  endif()
  list(JOIN entries "\n" text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/unity/grouped_sources.txt CONTENT "${text}\n")
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/internal_names.py
                          ${CMAKE_BINARY_DIR}/unity/grouped_sources.txt
                  RESULT_VARIABLE result OUTPUT_VARIABLE found ERROR_VARIABLE found)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Names that would meet in one translation unit:\n${found}")
  endif()
endfunction()
