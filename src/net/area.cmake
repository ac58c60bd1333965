# The network tools: IP information, TCP ping, DNS over HTTPS and one-off HTTP requests.
ostrel_library(net
  SOURCES net/client.cpp net/host.cpp net/tcp_ping.cpp net/dns.cpp net/http_probe.cpp net/ip_info.cpp
          net/commands.cpp
  DEPS ostrel::command)
list(APPEND OSTREL_AREAS ostrel::net)
# The command table picks this area up by the presence of its header; a definition of its own on that
# file changes its compile line, so existing build folders and compiler caches rebuild it.
set_property(SOURCE lib/command_table.cpp APPEND PROPERTY COMPILE_DEFINITIONS OSTREL_JOINS_NET=1)
