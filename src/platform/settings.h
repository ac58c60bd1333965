#pragma once
// Deployment settings: where the service lives and what the program trusts. They are compiled in from
// config/deployment.json. For development and tests a few can be overridden from the environment:
//   ZEMLOR_API_ORIGIN      the service's origin (a local stand-in, for example); the update endpoint on the API
//                          host follows it
//   ZEMLOR_IP_INFO_SERVICE the IP-information service of the network tools
//   ZEMLOR_DNS_RESOLVER    the DNS-over-HTTPS resolver of the network tools
//   ZEMLOR_EXTRA_CA        a PEM file of one more certificate authority that HTTPS clients trust
//                          (the test authority of the stand-in service); unset in normal use

#include <string>

namespace ostrel::settings {

struct Deployment {
  std::string api_origin;         // scheme://host[:port], no path, no trailing "/"
  std::string maker_domain;       // hosts below it are the maker's own
  std::string support_email;      // named in the takedown notice
  std::string download_page;      // the public download page of the desktop program
  std::string update_endpoint;    // the self-update manifest
  std::string update_public_key;  // minisign public key, Base64 of its two-line text (152 characters)
  std::string ip_info_service;    // base URL, no trailing "/"
  std::string dns_resolver;       // base URL, no trailing "/"
  std::string extra_ca_file;      // empty unless a test names one
};

// Read once; later calls return the same values. Thread-safe.
const Deployment& deployment();

}  // namespace ostrel::settings
