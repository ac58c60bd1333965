/*
 * Unpacks the arguments of the page's Redis requests, calls the matching session or key function
 * and turns its outcome into a Result. Each handler finds its connection by sessionId in the app's
 * one RedisState, so redis_connect has to come before the others for that id. Handlers are reached
 * through the table at the end, which commands() hands out.
 */
#include "redisdb/commands.h"

#include "platform/text.h"
#include "redisdb/keys.h"
#include "redisdb/session.h"

namespace ostrel::redisdb {
namespace {

// For work that yields no value: success becomes JSON null and an error text is passed on.
Result done(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return nullptr;
}

// The key a command names: `keyRaw` (its bytes in hex, as the listing gives them for a key that is not
// UTF-8) when given, else the text `key`.
std::expected<std::optional<std::string>, std::string> key_raw(Call& c) {
  OSTREL_TRY(auto raw, c.opt<std::string>("keyRaw"));
  // Absence is a success with no value, distinct from the error for text that is not hex.
  if (!raw) return std::nullopt;
  // "ff00" becomes the two bytes FF 00, which JSON text could not carry as they are.
  auto bytes = text::from_hex(*raw);
  if (!bytes) return std::unexpected(c.invalid("keyRaw", "not a hex text"));
  return bytes;
}

// The text key is read even when keyRaw is present and then gives way to it, so a request carries
// both for a key that is not UTF-8.
std::expected<std::string, std::string> key_arg(Call& c) {
  OSTREL_TRY(auto key, c.arg<std::string>("key"));
  OSTREL_TRY(auto raw, key_raw(c));
  return raw ? std::move(*raw) : std::move(key);
}

// Options that are left out stay empty in ConnectParams, and choosing defaults is left to
// redis_connect.
Result on_redis_connect(Call& c) {
  ConnectParams p;
  OSTREL_TRY(p.session_id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(p.host, c.arg<std::string>("host"));
  OSTREL_TRY(p.port, c.arg<std::uint16_t>("port"));
  OSTREL_TRY(p.username, c.opt<std::string>("username"));
  OSTREL_TRY(p.password, c.opt<std::string>("password"));
  OSTREL_TRY(p.db, c.opt<std::int64_t>("db"));
  OSTREL_TRY(p.cluster, c.opt<bool>("cluster"));
  OSTREL_TRY(p.nodes, c.opt<std::vector<std::string>>("nodes"));
  return done(redis_connect(c.app->state<RedisState>(), p));
}

// Answers null without reporting whether the session was there.
Result on_redis_close(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  redis_close(c.app->state<RedisState>(), id);
  return nullptr;
}

Result on_redis_keys(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto pattern, c.arg<std::string>("pattern"));
  auto r = redis_key_list(c.app->state<RedisState>(), id, pattern);
  if (!r) return std::unexpected(r.error());
  // The names go through key_entries rather than straight into JSON, since a key can be any bytes.
  return key_entries(*r);
}

Result on_redis_types(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto names, c.arg<std::vector<std::string>>("keys"));
  return redis_types(c.app->state<RedisState>(), id, names);
}

Result on_redis_get(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto key, key_arg(c));
  auto r = redis_get(c.app->state<RedisState>(), id, key);
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

Result on_redis_set(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto key, key_arg(c));
  OSTREL_TRY(auto value, c.arg<std::string>("value"));
  // A missing ttl is handed on as missing, not as 0.
  OSTREL_TRY(auto ttl, c.opt<std::int64_t>("ttl"));
  return done(redis_set(c.app->state<RedisState>(), id, key, value, ttl));
}

Result on_redis_expire(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto key, key_arg(c));
  OSTREL_TRY(auto ttl, c.arg<std::int64_t>("ttl"));
  return done(redis_expire(c.app->state<RedisState>(), id, key, ttl));
}

Result on_redis_del(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto key, key_arg(c));
  return done(redis_del(c.app->state<RedisState>(), id, key));
}

Result on_redis_command(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto args, c.arg<std::vector<std::string>>("args"));
  // `keyRaw` names the command's key (its first argument) by its bytes.
  OSTREL_TRY(auto raw, key_raw(c));
  if (raw) {
    // Index 0 is the command name, so two entries are needed before there is a key to replace.
    // ["GET", "x"] with keyRaw "ff" is sent as GET with the single byte FF; ["PING"] with keyRaw
    // is refused.
    if (args.size() < 2) return std::unexpected(c.invalid("keyRaw", "the command names no key"));
    args[1] = std::move(*raw);
  }
  return redis_command(c.app->state<RedisState>(), id, args);
}

// The last column lists the arguments the handler reads, with "?" for those it takes through opt.
// Keep it in step with the handler when an argument is added or renamed.
constexpr CommandRow kRows[] = {
    {"redis_connect", Runs::Task, on_redis_connect, "sessionId host port username? password? db? cluster? nodes?"},
    {"redis_close", Runs::Task, on_redis_close, "sessionId"},
    {"redis_keys", Runs::Task, on_redis_keys, "sessionId pattern"},
    {"redis_types", Runs::Task, on_redis_types, "sessionId keys"},
    {"redis_get", Runs::Task, on_redis_get, "sessionId key keyRaw?"},
    {"redis_set", Runs::Task, on_redis_set, "sessionId key keyRaw? value ttl?"},
    {"redis_expire", Runs::Task, on_redis_expire, "sessionId key keyRaw? ttl"},
    {"redis_del", Runs::Task, on_redis_del, "sessionId key keyRaw?"},
    {"redis_command", Runs::Task, on_redis_command, "sessionId args keyRaw?"},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::redisdb
