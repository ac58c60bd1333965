# The system-dependency check: media plug-ins, the distribution's install command and pkexec.
ostrel_library(sysdeps
  SOURCES sysdeps/linux_probes.cpp sysdeps/check.cpp sysdeps/install.cpp sysdeps/commands.cpp
  DEPS ostrel::command)
list(APPEND OSTREL_AREAS ostrel::sysdeps)
# The command table picks this area up by the presence of its header; a definition of its own on that
# file changes its compile line, so existing build folders and compiler caches rebuild it.
set_property(SOURCE lib/command_table.cpp APPEND PROPERTY COMPILE_DEFINITIONS OSTREL_JOINS_SYSDEPS=1)
