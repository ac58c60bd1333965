# The network tools: IP information, TCP ping, DNS over HTTPS and one-off HTTP requests.
ostrel_library(net
  SOURCES net/client.cpp net/host.cpp net/tcp_ping.cpp net/dns.cpp net/http_probe.cpp net/ip_info.cpp
          net/commands.cpp
  DEPS ostrel::base)
list(APPEND OSTREL_AREAS ostrel::net)
