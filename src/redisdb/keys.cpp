/*
 * Turns page and agent requests on an open Redis session into commands, and their replies into
 * JSON or plain lists. The public calls that talk to a server first look the connection up with
 * get_conn and pass its error on, then send through run, run_at, run_pipeline or run_console.
 * Replies to a key read go by value through the take_json, hash_json and zset_json helpers, which
 * move texts out of the reply, so a reply is used up once converted. Key names stay raw bytes
 * until key_entries prepares them for JSON. Nothing is kept here between calls: the shared state
 * is the session map passed in.
 */
#include "redisdb/keys.h"

#include "base/record.h"
#include "platform/text.h"
#include "redisdb/convert.h"
#include "redisdb/session.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <unordered_map>

namespace ostrel::redisdb {

json to_json(const KeyValue& kv) {
  static const auto fields =
      std::tuple{record::required("keyType", &KeyValue::key_type), record::required("ttl", &KeyValue::ttl),
                 record::required("value", &KeyValue::value)};
  return record::write(kv, fields);
}

std::string to_json_text(const KeyValue& kv) { return to_json(kv).dump(); }

namespace {

// An unsigned decimal with an optional leading "+", digits only, that fits 64 bits.
std::optional<std::uint64_t> read_cursor(const std::optional<std::string>& text) {
  // SCAN cursors are unsigned 64-bit numbers, so a signed read would lose the upper half of their
  // range. "+17" gives 17; a missing text, "", "+", "-1" and "1 " give nothing.
  if (!text) return std::nullopt;
  std::string_view s = *text;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone do not prove that the number fits: 18446744073709551616 passes the check above
  // and is refused here as out of range.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The element's text as rv_str gives it, taking the bytes over when they are valid UTF-8 already.
std::string take_text(Value& v) {
  // A moved text is gone from the reply, so a caller that still needs to inspect the raw bytes
  // must do so before this call. Other kinds go through rv_str, and one without a text becomes the
  // empty string.
  if ((v.kind == Value::Kind::Bulk || v.kind == Value::Kind::Simple) && text::is_utf8(v.text)) return std::move(v.text);
  return rv_str(v).value_or(std::string());
}

// A string, list or set reply as rv_to_json gives it, built without copying valid texts.
json take_json(Value v) {
  if (v.kind == Value::Kind::Bulk || v.kind == Value::Kind::Simple) return take_text(v);
  // Nil, integers and the remaining kinds need no special handling, so a key that vanished between
  // TYPE and GET, whose reply is nil, becomes null.
  if (v.kind != Value::Kind::Array && v.kind != Value::Kind::Set) return rv_to_json(v);
  json out = json::array();
  auto& items = out.get_ref<json::array_t&>();
  items.reserve(v.elems.size());
  // Bulk elements alone take the moving path. The others keep their JSON type through rv_to_json:
  // a nil element stays null here, where take_text would have turned it into "".
  for (auto& e : v.elems) items.emplace_back(e.kind == Value::Kind::Bulk ? json(take_text(e)) : rv_to_json(e));
  return out;
}

// HGETALL's field, value, field, value, ... as one object in the reply's order, built in one pass: the
// server never sends a field twice, so only names that lost bytes to U+FFFD can meet, and only then is
// an index of the names kept (a repeated name keeps its first place and takes the later value).
json hash_json(Value v) {
  json out = json::object();
  if (v.kind != Value::Kind::Array && v.kind != Value::Kind::Set) return out;
  // Appending to the container beneath the object skips the object's own search for an equal name,
  // which would make a large hash quadratic. In return, this function must keep the names distinct
  // itself.
  auto& members = static_cast<json::object_t::Container&>(out.get_ref<json::object_t&>());
  members.reserve(v.elems.size() / 2);
  bool lossy = false;
  std::unordered_map<std::string, std::size_t> index;
  // Stepping by pairs with i + 1 in range ignores a last field that has no value instead of
  // reading past the end.
  for (std::size_t i = 0; i + 1 < v.elems.size(); i += 2) {
    auto& name_value = v.elems[i];
    // This must look at the bytes before take_text below moves or repairs them. Once set, the flag
    // stays set, because a later valid name may equal an earlier repaired one.
    lossy = lossy || ((name_value.kind == Value::Kind::Bulk || name_value.kind == Value::Kind::Simple) &&
                      !text::is_utf8(name_value.text));
    std::string name = take_text(name_value);
    json field = take_text(v.elems[i + 1]);
    // The index is filled late, from the members gathered so far. With fields x=1, a\xff=2,
    // a\xfe=3, the second field indexes x at 0 and then adds its repaired name at 1; the third
    // repairs to the same name, finds 1 and replaces "2" with "3".
    if (lossy && index.empty())
      for (std::size_t m = 0; m < members.size(); ++m) index.emplace(members[m].first, m);
    if (lossy) {
      // The name is copied into the index because the append below moves it away. members.size()
      // is the place the new member is about to take, so a fresh entry must be followed by exactly
      // one append.
      auto [at, fresh] = index.emplace(name, members.size());
      if (!fresh) {
        members[at->second].second = std::move(field);
        continue;
      }
    }
    members.emplace_back(std::move(name), std::move(field));
  }
  return out;
}

// ZRANGE … WITHSCORES's member, score, member, score, ... as [{"member", "score"}, ...] in reply order.
json zset_json(Value v) {
  json out = json::array();
  if (v.kind != Value::Kind::Array && v.kind != Value::Kind::Set) return out;
  auto& items = out.get_ref<json::array_t&>();
  items.reserve(v.elems.size() / 2);
  for (std::size_t i = 0; i + 1 < v.elems.size(); i += 2) {
    json m = json::object();
    auto& pair = static_cast<json::object_t::Container&>(m.get_ref<json::object_t&>());
    pair.reserve(2);
    pair.emplace_back("member", take_text(v.elems[i]));
    // The score arrives as text and becomes a number where it can: "a", "1.5" gives {"member":
    // "a", "score": 1.5}. Infinite scores become null, as JSON has no number for them.
    pair.emplace_back("score", score_json(take_text(v.elems[i + 1])));
    items.push_back(std::move(m));
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> redis_key_list(RedisState& state, const std::string& session_id,
                                                                    const std::string& pattern) {
  // Trimming only decides whether the pattern is blank. A pattern with other characters is sent as
  // given, since spaces at its ends can be part of key names.
  const std::string match = text::trim(pattern).empty() ? std::string("*") : pattern;
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());

  // A cluster's keys are spread over its masters: each is scanned with a cursor of its own, one batch
  // from each in turn, so that a listing cut short by the limit still shows keys of every master.
  struct Walk {
    std::string node;  // empty on a single server
    std::uint64_t cursor = 0;
    bool done = false;
  };
  // A single server is one walk with an empty node name, so both cases share the loop below. A
  // cursor has meaning only on the node that issued it, which is why it is stored beside the node.
  std::vector<Walk> walks;
  if ((*conn)->cluster)
    for (auto& node : (*conn)->cluster->masters()) walks.push_back({std::move(node)});
  else walks.push_back({});

  std::vector<std::string> keys;
  for (bool more = true; more;) {
    more = false;
    for (auto& walk : walks) {
      if (walk.done) continue;
      Command scan{"SCAN", std::to_string(walk.cursor), "MATCH", match, "COUNT", std::to_string(kScanBatch)};
      auto reply = walk.node.empty() ? run(**conn, scan) : run_at(**conn, walk.node, scan);
      // One failing node fails the whole listing; the keys gathered so far are dropped rather than
      // returned as if complete.
      if (!reply) return std::unexpected(reply.error());
      // Done is assumed first, so a reply of an unexpected shape ends this walk instead of
      // repeating the same cursor forever. A readable, non-zero cursor reopens it below.
      walk.done = true;
      if (reply->kind != Value::Kind::Array || reply->elems.size() != 2) continue;
      auto next = read_cursor(rv_str(reply->elems[0]));
      auto& batch = reply->elems[1];
      if (batch.kind == Value::Kind::Array || batch.kind == Value::Kind::Set)
        for (auto& k : batch.elems)
          keys.push_back(k.kind == Value::Kind::Bulk ? std::move(k.text) : rv_str(k).value_or(std::string()));
      // The limit is tested after a whole batch is added and before duplicates are removed, so it
      // is a stopping point and not an exact size: 2900 keys plus a batch of 500 returns up to
      // 3400.
      if (keys.size() >= kScanLimit) {
        more = false;
        break;
      }
      // Cursor 0 ends a scan, and sending it again would start over. An empty batch is no sign of
      // the end: SCAN may return no keys with a non-zero cursor.
      walk.done = !next || *next == 0;
      if (!walk.done) walk.cursor = *next;
      more = more || !walk.done;
    }
  }
  // SCAN may report a key more than once, and std::unique drops neighbours only, so the sort has
  // to come first.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

namespace {

// A key that is not UTF-8: shown repaired, and sent back by its bytes in hex.
struct RawKey {
  std::string key;
  std::string key_raw;
};

json to_json(const RawKey& entry) {
  static const auto fields =
      std::tuple{record::required("key", &RawKey::key), record::required("keyRaw", &RawKey::key_raw)};
  return record::write(entry, fields);
}

}  // namespace

json key_entries(const std::vector<std::string>& keys) {
  json out = json::array();
  auto& items = out.get_ref<json::array_t&>();
  items.reserve(keys.size());
  for (const auto& k : keys) {
    // Two different keys can look alike once repaired, so the hex is what tells them apart. The
    // bytes 61 80 give "a" followed by U+FFFD as key and "6180" as keyRaw.
    if (text::is_utf8(k)) {
      items.emplace_back(k);
      continue;
    }
    items.push_back(to_json(RawKey{text::repair_utf8(k), text::to_hex(k)}));
  }
  return out;
}

std::expected<json, std::string> redis_types(RedisState& state, const std::string& session_id,
                                             const std::vector<std::string>& keys) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  json types = json::object();
  // The session is looked up first, so an unknown session is still an error when no keys are asked
  // for.
  if (keys.empty()) return types;
  // On a single server the TYPE commands go out as one pipeline, which saves a round trip per key,
  // and a failure there fails the whole call. Otherwise the keys may live on different nodes, so
  // they are asked one by one.
  if ((*conn)->single) {
    std::vector<Command> cmds;
    cmds.reserve(keys.size());
    for (const auto& k : keys) cmds.push_back({"TYPE", k});
    auto replies = run_pipeline(**conn, cmds);
    if (!replies) return std::unexpected(replies.error());
    for (std::size_t i = 0; i < keys.size() && i < replies->size(); ++i)
      types[keys[i]] = rv_str((*replies)[i]).value_or(std::string());
    return types;
  }
  for (const auto& k : keys) {
    auto reply = run(**conn, {"TYPE", k});
    if (!reply) continue;  // that key is left out; the others are still read
    types[k] = rv_str(*reply).value_or(std::string());
  }
  return types;
}

std::expected<KeyValue, std::string> redis_get(RedisState& state, const std::string& session_id,
                                               const std::string& key) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  KeyValue kv;
  // TYPE, TTL and the read are separate commands, not a transaction, so another client can change
  // or remove the key between them and the three parts may describe different moments.
  auto type = run(**conn, {"TYPE", key});
  if (!type) return std::unexpected(type.error());
  kv.key_type = rv_str(*type).value_or("none");
  auto ttl = run(**conn, {"TTL", key});
  if (!ttl) return std::unexpected(ttl.error());
  // Redis answers TTL with -1 for a key without expiry and -2 for a missing key; both are passed
  // on as they are.
  kv.ttl = ttl->kind == Value::Kind::Integer ? ttl->integer : -1;

  auto read = [&](const Command& cmd) { return run(**conn, cmd); };
  if (kv.key_type == "string" || kv.key_type == "list" || kv.key_type == "set" || kv.key_type == "hash" ||
      kv.key_type == "zset") {
    // The type picks the command that reads the key whole: the range 0 to -1 runs from the first
    // element to the last. The chain ends in zset, so a type added to the condition above needs
    // its own branch here and perhaps its own conversion below.
    Command cmd = kv.key_type == "string" ? Command{"GET", key}
                  : kv.key_type == "list" ? Command{"LRANGE", key, "0", "-1"}
                  : kv.key_type == "set"  ? Command{"SMEMBERS", key}
                  : kv.key_type == "hash" ? Command{"HGETALL", key}
                                          : Command{"ZRANGE", key, "0", "-1", "WITHSCORES"};
    auto reply = read(cmd);
    if (!reply) return std::unexpected(reply.error());
    kv.value = kv.key_type == "hash"   ? hash_json(std::move(*reply))
               : kv.key_type == "zset" ? zset_json(std::move(*reply))
                                       : take_json(std::move(*reply));
  } else {
    // Types without a reader here, such as stream, and "none" for a missing key still succeed,
    // with their type and TTL but a null value.
    kv.value = nullptr;
  }
  return kv;
}

std::expected<void, std::string> redis_set(RedisState& state, const std::string& session_id, const std::string& key,
                                           const std::string& value, std::optional<std::int64_t> ttl) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  Command cmd{"SET", key, value};
  // A missing, zero or negative ttl sends a plain SET, which also removes an expiry the key had
  // before. EX counts in seconds and Redis rejects values below 1.
  if (ttl && *ttl >= 1) {
    cmd.push_back("EX");
    cmd.push_back(std::to_string(*ttl));
  }
  auto reply = run(**conn, cmd);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::expected<void, std::string> redis_expire(RedisState& state, const std::string& session_id, const std::string& key,
                                              std::int64_t ttl) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  // EXPIRE with zero or a negative time would delete the key, so those values are sent as PERSIST,
  // which removes the expiry and keeps the value.
  auto reply = ttl > 0 ? run(**conn, {"EXPIRE", key, std::to_string(ttl)}) : run(**conn, {"PERSIST", key});
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::expected<void, std::string> redis_del(RedisState& state, const std::string& session_id, const std::string& key) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  auto reply = run(**conn, {"DEL", key});
  if (!reply) return std::unexpected(reply.error());
  // A key that was not there (gone meanwhile, or named by other bytes than its own) removed nothing.
  if (reply->kind == Value::Kind::Integer && reply->integer == 0) return std::unexpected(std::string(kNothingDeleted));
  return {};
}

std::optional<std::string> console_refusal(const std::vector<std::string>& args, bool cluster) {
  if (args.empty()) return std::nullopt;
  // Redis takes command names in any case, so "Monitor" must be caught like "MONITOR".
  const std::string name = text::to_lower_ascii(args[0]);
  static constexpr std::string_view streaming[] = {"subscribe",    "psubscribe",   "ssubscribe", "unsubscribe",
                                                   "punsubscribe", "sunsubscribe", "monitor"};
  if (std::find(std::begin(streaming), std::end(streaming), name) != std::end(streaming))
    return "Bu komut konsolda çalıştırılamaz: SUBSCRIBE ailesi ve MONITOR bağlantıyı sürekli mesaj akışına "
           "çevirir, konsol ise her komuta tek yanıt gösterir";
  if (cluster && name == "multi")
    return "Bu komut cluster konsolunda çalıştırılamaz: MULTI/EXEC işlemi kurulmaz, her komut anahtarının "
           "düğümünde hemen ve ayrı çalışır (atomik olmaz)";
  // CLIENT REPLY ON passes, since it leaves replies enabled; only OFF and SKIP would leave the
  // console waiting.
  if (name == "client" && args.size() >= 3 && text::to_lower_ascii(args[1]) == "reply") {
    const std::string mode = text::to_lower_ascii(args[2]);
    if (mode == "off" || mode == "skip")
      return "Bu komut konsolda çalıştırılamaz: CLIENT REPLY OFF ve SKIP yanıtları susturur, konsol ise her "
             "komuta bir yanıt bekler";
  }
  return std::nullopt;
}

std::expected<json, std::string> redis_command(RedisState& state, const std::string& session_id,
                                               const std::vector<std::string>& args) {
  if (args.empty()) return std::unexpected(std::string("Komut yok"));
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  // The check needs the connection, because MULTI is refused on a cluster alone, and it must
  // precede the send: once such a command has run, the connection's replies no longer pair up with
  // its commands.
  if (auto refusal = console_refusal(args, (*conn)->cluster != nullptr)) return std::unexpected(*refusal);
  auto reply = run_console(**conn, args);
  if (!reply) return std::unexpected(reply.error());
  return rv_to_json(*reply);
}

}  // namespace ostrel::redisdb
