/*
 * Runs Redis commands inside the test process and reads the servers' ports from the environment.
 * dispatch finds a command by name, wraps its JSON arguments in a call on one shared app and runs
 * the handler, so a session opened by one call is there for the next. The port readers record a
 * test failure and return 0 or an empty list when a variable is unusable.
 */
#include "redis_env.h"

#include "app/command_table.h"
#include "app/setup.h"
#include "base/dispatcher.h"
#include "test_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace ostrel::redisdb::testing {
namespace {

ostrel::testing::TestApp& app() {
  static ostrel::testing::TestApp* instance = [] {
    auto* a = new ostrel::testing::TestApp;
    register_states(*a);
    return a;
  }();
  return *instance;
}

std::uint16_t port_of(const std::string& text) {
  try {
    int p = std::stoi(text);
    // "70000" gives 0 by its range and "abc" gives 0 by the exception, so callers test for 0
    // alone.
    return p > 0 && p < 65536 ? static_cast<std::uint16_t>(p) : 0;
  } catch (...) { return 0; }
}

}  // namespace

Result dispatch(const std::string& name, json args) {
  Dispatcher dispatcher{command_table()};
  const CommandRow* row = dispatcher.find(name);
  if (!row) return std::unexpected(command_not_found(name));
  Call call = ostrel::testing::json_call(app(), name, std::move(args));
  return run_handler(*row, call);
}

RedisState& app_state() { return app().state<RedisState>(); }

std::uint16_t single_port() {
  const char* v = std::getenv("OSTREL_REDIS_PORT");
  if (!v || !port_of(v)) {
    ADD_FAILURE() << "OSTREL_REDIS_PORT is not set";
    return 0;
  }
  return port_of(v);
}

std::vector<std::uint16_t> cluster_ports() {
  const char* v = std::getenv("OSTREL_REDIS_CLUSTER_PORTS");
  std::vector<std::uint16_t> out;
  if (v) {
    std::stringstream ss(v);
    std::string item;
    while (std::getline(ss, item, ','))
      if (auto p = port_of(item)) out.push_back(p);
  }
  // Items that are no port were skipped above: "7001,x,7003" leaves two ports and fails here.
  if (out.size() != 3) {
    ADD_FAILURE() << "OSTREL_REDIS_CLUSTER_PORTS does not name three ports";
    out.clear();
  }
  return out;
}

}  // namespace ostrel::redisdb::testing
