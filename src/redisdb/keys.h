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
#include <string_view>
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

// The keys that match the pattern, as the server's bytes, sorted byte-wise, without duplicates: SCAN in
// batches until every cursor comes back to 0 or the limit is reached; on a cluster every master is
// scanned, each with its own cursor, one batch of each in turn.
std::expected<std::vector<std::string>, std::string> redis_key_list(RedisState& state, const std::string& session_id,
                                                                    const std::string& pattern);
// The listing as the page receives it: a key that is valid UTF-8 as its text; any other as
// {"key": its text with U+FFFD, "keyRaw": its bytes in hex}, which later commands take to name it.
json key_entries(const std::vector<std::string>& keys);

// redis_del's answer when DEL removed nothing.
inline constexpr std::string_view kNothingDeleted = "Anahtar bulunamadı — silinmedi";

std::expected<json, std::string> redis_types(RedisState& state, const std::string& session_id,
                                             const std::vector<std::string>& keys);
std::expected<KeyValue, std::string> redis_get(RedisState& state, const std::string& session_id,
                                               const std::string& key);
std::expected<void, std::string> redis_set(RedisState& state, const std::string& session_id, const std::string& key,
                                           const std::string& value, std::optional<std::int64_t> ttl);
std::expected<void, std::string> redis_expire(RedisState& state, const std::string& session_id, const std::string& key,
                                              std::int64_t ttl);
std::expected<void, std::string> redis_del(RedisState& state, const std::string& session_id, const std::string& key);
// Runs the words as one command on the session's console connection and answers its reply as JSON.
std::expected<json, std::string> redis_command(RedisState& state, const std::string& session_id,
                                               const std::vector<std::string>& args);

// The refusal text for commands that the console cannot show (they switch the connection into a stream
// of messages, or silence its replies) or, on a cluster, cannot run as asked (MULTI: the cluster
// connection sends each command to its key's master at once, so nothing would be queued), or nothing.
std::optional<std::string> console_refusal(const std::vector<std::string>& args, bool cluster = false);

}  // namespace ostrel::redisdb
