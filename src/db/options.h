#pragma once
// Where and as whom a session connects: the five settings the caller gives; everything else is the
// driver's default.

#include <cstdint>
#include <string>

namespace ostrel::db {

struct ConnectOptions {
  std::string host;
  std::uint16_t port = 0;
  std::string database;
  std::string username;
  std::string password;  // empty when not given

  ConnectOptions() = default;
  ConnectOptions(const ConnectOptions&) = default;
  ConnectOptions& operator=(const ConnectOptions&) = default;
  ~ConnectOptions();  // wipes the password
};

}  // namespace ostrel::db
