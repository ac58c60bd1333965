# Redis sessions to single servers and clusters: the project's own RESP client (no Debian package has
# one with cluster support), key browsing and raw commands.
ostrel_library(redisdb
  SOURCES redisdb/resp.cpp redisdb/convert.cpp redisdb/link.cpp redisdb/cluster.cpp redisdb/session.cpp
          redisdb/keys.cpp redisdb/commands.cpp
  DEPS ostrel::base)
list(APPEND OSTREL_AREAS ostrel::redisdb)
