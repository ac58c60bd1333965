# The system-dependency check: media plug-ins, the distribution's install command and pkexec.
ostrel_library(sysdeps
  SOURCES sysdeps/linux_probes.cpp sysdeps/check.cpp sysdeps/install.cpp sysdeps/commands.cpp
  DEPS ostrel::base)
list(APPEND OSTREL_AREAS ostrel::sysdeps)
