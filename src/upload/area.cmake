# The chunked upload bridge: temporary files of received slices and the streamed multipart send.
find_package(OpenSSL REQUIRED)
ostrel_library(upload
  SOURCES
    upload/bridge.cpp
    upload/send.cpp
    upload/commands.cpp
  DEPS ostrel::base OpenSSL::Crypto)
list(APPEND OSTREL_AREAS ostrel::upload)
