#pragma once
// What runs on an open Redis session: key listing, types, reading and writing one key, and raw
// commands. Each takes the session map and an id, so that the page's commands and the device agent
// share them.

#include "base/json.h"
#include "redisdb/state.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::redisdb {

// One key read whole.
struct KeyValue {
  std::string key_type;
  std::int64_t ttl = -1;
  json value;
};
// {"keyType", "ttl", "value"}, in this order.
json to_json(const KeyValue& kv);
std::string to_json_text(const KeyValue& kv);

// SCAN batches of this size until the cursor comes back to 0 or this many keys are gathered.
constexpr int kScanBatch = 500;
constexpr std::size_t kScanLimit = 3000;

std::expected<std::vector<std::string>, std::string> redis_keys(RedisState& state, const std::string& session_id,
                                                               const std::string& pattern);
std::expected<json, std::string> redis_types(RedisState& state, const std::string& session_id,
                                             const std::vector<std::string>& keys);
std::expected<KeyValue, std::string> redis_get(RedisState& state, const std::string& session_id,
                                               const std::string& key);
std::expected<void, std::string> redis_set(RedisState& state, const std::string& session_id, const std::string& key,
                                           const std::string& value, std::optional<std::int64_t> ttl);
std::expected<void, std::string> redis_expire(RedisState& state, const std::string& session_id,
                                              const std::string& key, std::int64_t ttl);
std::expected<void, std::string> redis_del(RedisState& state, const std::string& session_id, const std::string& key);
// Runs the words as one command on the session's console connection and answers its reply as JSON.
std::expected<json, std::string> redis_command(RedisState& state, const std::string& session_id,
                                               const std::vector<std::string>& args);

// The refusal text for commands that the console cannot show (they switch the connection into a stream
// of messages, or silence its replies), or nothing.
std::optional<std::string> console_refusal(const std::vector<std::string>& args);

}  // namespace ostrel::redisdb
