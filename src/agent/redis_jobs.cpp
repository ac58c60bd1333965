// The Redis kinds: one key read whole, a key listing with types and times to live, one command line.

#include "agent/run.h"
#include "platform/text.h"
#include "redisdb/keys.h"

#include <algorithm>

namespace ostrel::agent {
namespace {

// Applied by keys_job alone: a request without a limit lists up to 200 keys, and one that gives a
// limit is held to 1..3000, so 0 becomes 1 and 5000 becomes 3000.
constexpr std::int64_t kDefaultKeys = 200;
constexpr std::int64_t kMaxKeys = 3000;

// Needs `key` even when `keyRaw` is given, since its absence is tested first; keyRaw then replaces
// it as the name that is read. Bad hex fails before the server is asked. For example, keyRaw
// "6b6579" reads the key "key".
std::expected<json, std::string> get_job(const RunContext& ctx, const AgentJob& job, redisdb::RedisState& state,
                                         const std::string& session) {
  auto key = arg_s(job.args, "key");
  if (!key) return std::unexpected("key yok");
  // A key that is not UTF-8 is named by its bytes in hex, as the key listing gives them.
  if (auto raw = arg_s(job.args, "keyRaw")) {
    auto bytes = text::from_hex(*raw);
    if (!bytes) return std::unexpected("keyRaw hex değil");
    key = std::move(*bytes);
  }
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  auto kv = redisdb::redis_get(state, session, *key);
  if (!kv) return std::unexpected(kv.error());
  json doc = redisdb::to_json(*kv);
  json result = json::object();
  // A field missing from the document becomes null, so the result has type, value and ttl in every
  // case.
  result["type"] = doc.value("keyType", json(nullptr));
  result["value"] = doc.contains("value") ? doc["value"] : json(nullptr);
  result["ttl"] = doc.value("ttl", json(nullptr));
  return result;
}

// Lists names, cuts the list, asks all types in one call, then asks each key's TTL on its own. A
// failed listing fails the job, while a failed type or TTL lookup only leaves that entry with its
// default.
std::expected<json, std::string> keys_job(const RunContext& ctx, const AgentJob& job, redisdb::RedisState& state,
                                          const std::string& session) {
  const std::int64_t limit = std::clamp<std::int64_t>(arg_n(job.args, "limit").value_or(kDefaultKeys), 1, kMaxKeys);
  const std::string pattern = arg_s(job.args, "pattern").value_or("*");
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  // The keys' own bytes: the types and times to live are asked of the real keys, and a key that is not
  // UTF-8 is listed with its bytes beside its repaired text.
  auto names = redisdb::redis_key_list(state, session, pattern);
  if (!names) return std::unexpected(names.error());
  // The limit is not passed to the listing, so it cuts what has already been fetched. Cutting
  // here, before the lookups, bounds the TTL commands that follow to one per kept name.
  if (names->size() > static_cast<std::size_t>(limit)) names->resize(static_cast<std::size_t>(limit));
  json types = json::object();
  if (!names->empty()) {
    if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
    auto found = redisdb::redis_types(state, session, *names);
    if (found && found->is_object()) types = std::move(*found);
  }
  json list = json::array();
  for (const auto& name : *names) {
    // Asked again before each key, because a long list means many round trips and an error from
    // go_on must end the job between them.
    if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
    // A failed or non-integer reply leaves -1, which is also what Redis answers for a key without
    // expiry, so the two look alike in the result.
    std::int64_t ttl = -1;
    auto reply = redisdb::redis_command(state, session, {"TTL", name});
    if (reply && reply->is_number_integer()) ttl = reply->get<std::int64_t>();
    json entry = json::object();
    if (text::is_utf8(name)) {
      entry["key"] = name;
    } else {
      entry["key"] = text::repair_utf8(name);
      entry["keyRaw"] = text::to_hex(name);
    }
    auto type = types.find(name);
    // A name without a string type in `types`, as when the type lookup failed, is listed with an
    // empty type.
    entry["type"] = type != types.end() && type->is_string() ? *type : json("");
    entry["ttl"] = ttl;
    list.push_back(std::move(entry));
  }
  json result = json::object();
  result["keys"] = std::move(list);
  return result;
}

// A line that splits into no words is refused here, so redis_command gets at least the command's
// name.
std::expected<json, std::string> command_job(const RunContext& ctx, const AgentJob& job, redisdb::RedisState& state,
                                             const std::string& session) {
  auto line = arg_s(job.args, "command");
  if (!line) return std::unexpected("command yok");
  auto words = split_cmd(*line);
  if (words.empty()) return std::unexpected("Boş komut");
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  auto reply = redisdb::redis_command(state, session, words);
  if (!reply) return std::unexpected(reply.error());
  json result = json::object();
  result["result"] = std::move(*reply);
  return result;
}

}  // namespace

// Matches the kind exactly; an unknown kind comes back as an error that names it, before any Redis
// call.
std::expected<json, std::string> run_redis(const RunContext& ctx, const AgentJob& job, redisdb::RedisState& state,
                                           const std::string& session) {
  if (job.kind == "redis_get") return get_job(ctx, job, state, session);
  if (job.kind == "redis_keys") return keys_job(ctx, job, state, session);
  if (job.kind == "redis_command") return command_job(ctx, job, state, session);
  return std::unexpected("Bilinmeyen iş: " + job.kind);
}

}  // namespace ostrel::agent
