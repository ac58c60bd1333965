#pragma once
// What the Redis tests share: the real command table with registered state, and where the run's
// Redis servers listen (scripts/lib/servers/redis.sh exports it).

#include "base/command.h"
#include "redisdb/state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::redisdb::testing {

// Runs the named command of the real table, as the page would.
Result dispatch(const std::string& name, json args);
// The state object that dispatch's commands use.
RedisState& app_state();

// The single server's port and the cluster's master ports; empty (with a test failure naming the
// variable) when the servers were not started.
std::uint16_t single_port();
std::vector<std::uint16_t> cluster_ports();

#define OSTREL_NEED_SERVERS(expr) \
  ASSERT_TRUE(expr) << "the Redis test servers are not running: source scripts/lib/servers.sh && servers_start redis"

}  // namespace ostrel::redisdb::testing
