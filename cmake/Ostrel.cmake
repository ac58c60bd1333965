# ostrel_library(<name> SOURCES ... [DEPS ...]): one static library per area, reachable as ostrel::<name>.
function(ostrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(ostrel_${name} STATIC ${ARG_SOURCES})
  add_library(ostrel::${name} ALIAS ostrel_${name})
  target_include_directories(ostrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ostrel_${name} PUBLIC ${ARG_DEPS})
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
