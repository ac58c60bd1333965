#pragma once
// MySQL and MariaDB connections over MariaDB Connector/C.

#include "db/connection.h"
#include "db/options.h"

#include <chrono>
#include <memory>

namespace ostrel::db {

// Opens a TCP connection with the character set utf8mb4 and the session time zone "+00:00", giving up
// at the deadline. LOAD DATA LOCAL is refused, so a server cannot ask for the user's files. The options
// are kept: a cancel goes out on a connection of its own.
std::expected<std::unique_ptr<Connection>, std::string> open_mysql(std::shared_ptr<const ConnectOptions> options,
                                                                   std::chrono::steady_clock::time_point deadline);

}  // namespace ostrel::db
