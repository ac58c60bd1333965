#pragma once
// PostgreSQL connections over libpq.

#include "db/connection.h"
#include "db/options.h"

#include <chrono>
#include <memory>

namespace ostrel::db {

// Opens a connection, giving up at the deadline. Settings reach libpq as separate keywords, so a
// host or database text can never be read as further options; the standard PG* environment variables
// fill in what they do not set (TLS mode, certificates, application name, server options).
std::expected<std::unique_ptr<Connection>, std::string> open_pg(const ConnectOptions& options,
                                                                std::chrono::steady_clock::time_point deadline);

}  // namespace ostrel::db
