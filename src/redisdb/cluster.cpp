/*
 * Sends Redis commands to the cluster node that serves their key and follows the redirections that
 * come back. build() checks the seed addresses, open() reads the first slot map, and call() and
 * call_at() both end in route(), which picks an address, gets its link from link_to() and reacts
 * to the reply. The mutex guards the slot map, the node list, the links and the closed flag; it is
 * not recursive and is not held during connects, commands or sleeps, so these helpers must be
 * called without it.
 */
#include "redisdb/cluster.h"

#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <thread>

namespace ostrel::redisdb {

std::uint16_t crc16(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (unsigned char c : bytes) {
    // The byte enters at the top of the register, since this CRC works from the highest bit down
    // with no reflection.
    crc ^= static_cast<std::uint16_t>(c << 8);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

// "{user1}.a" and "{user1}.b" both hash "user1" and share a slot. "foo{}bar" and "{abc" have no
// usable tag and are hashed whole.
int key_slot(std::string_view key) {
  auto open = key.find('{');
  if (open != std::string_view::npos) {
    auto close = key.find('}', open + 1);
    if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
  }
  // The slot count is a power of two, so the mask 16383 equals the modulo.
  return crc16(key) & (kSlots - 1);
}

namespace {

std::optional<std::int64_t> to_int(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed: "12x" is refused, not read as 12.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint16_t> to_port(std::string_view s) {
  // Digits only, because from_chars would also take a leading minus sign.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto v = to_int(s);
  if (!v || *v < 1 || *v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

// Commands that name no key: any node answers them.
const std::set<std::string, std::less<>> kKeyless = {
    "ACL",    "ASKING", "AUTH",    "BGREWRITEAOF", "BGSAVE",  "CLIENT",    "CLUSTER",  "COMMAND",   "CONFIG",
    "DBSIZE", "DEBUG",  "DISCARD", "ECHO",         "EXEC",    "FAILOVER",  "FLUSHALL", "FLUSHDB",   "FUNCTION",
    "HELLO",  "INFO",   "KEYS",    "LASTSAVE",     "LATENCY", "LOLWUT",    "MIGRATE",  "MODULE",    "MONITOR",
    "MULTI",  "PING",   "PUBLISH", "PUBSUB",       "QUIT",    "RANDOMKEY", "READONLY", "READWRITE", "REPLICAOF",
    "RESET",  "ROLE",   "SAVE",    "SCAN",         "SCRIPT",  "SELECT",    "SHUTDOWN", "SLAVEOF",   "SLOWLOG",
    "SWAPDB", "SYNC",   "TIME",    "UNWATCH",      "WAIT",    "WAITAOF",   "PSYNC",    "SPUBLISH",
};

}  // namespace

// The view points into cmd and is valid only as long as cmd is unchanged. A command not listed
// here falls through to its first argument, so one with its key elsewhere needs a case of its own.
std::optional<std::string_view> routing_key(const Command& cmd) {
  if (cmd.empty()) return std::nullopt;
  const std::string name = [&] {
    std::string n = cmd[0];
    for (auto& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
  }();
  auto arg = [&](std::size_t i) -> std::optional<std::string_view> {
    if (i < cmd.size()) return std::string_view(cmd[i]);
    return std::nullopt;
  };
  // For commands that state how many keys follow. "EVAL script 2 k1 k2" has the count at index 2
  // and yields k1; a count of 0 means no key, so the command goes to the default node.
  auto numkeys_at = [&](std::size_t i) -> std::optional<std::string_view> {
    auto n = arg(i);
    if (!n) return std::nullopt;
    auto count = to_int(*n);
    if (!count || *count < 1) return std::nullopt;
    return arg(i + 1);
  };
  if (name == "MEMORY") {
    if (cmd.size() > 2 && text::to_lower_ascii(cmd[1]) == "usage") return arg(2);
    return std::nullopt;
  }
  if (kKeyless.contains(name)) return std::nullopt;
  if (name == "EVAL" || name == "EVALSHA" || name == "EVAL_RO" || name == "EVALSHA_RO" || name == "FCALL" ||
      name == "FCALL_RO")
    return numkeys_at(2);
  if (name == "ZUNION" || name == "ZINTER" || name == "ZDIFF" || name == "SINTERCARD" || name == "ZINTERCARD" ||
      name == "LMPOP" || name == "ZMPOP")
    return numkeys_at(1);
  // A timeout comes before the key count here, which moves it from index 1 to 2.
  if (name == "BLMPOP" || name == "BZMPOP") return numkeys_at(2);
  if (name == "XREAD" || name == "XREADGROUP") {
    // The keys come after the word STREAMS, whose place depends on the options: "XREAD COUNT 2
    // STREAMS s1 s2 0 0" yields s1. The loop bound makes sure that a word follows.
    for (std::size_t i = 1; i + 1 < cmd.size(); ++i)
      if (text::to_lower_ascii(cmd[i]) == "streams") return arg(i + 1);
    return std::nullopt;
  }
  // A subcommand stands at index 1, as in "OBJECT ENCODING k".
  if (name == "OBJECT" || name == "XINFO" || name == "XGROUP") return arg(2);
  return arg(1);
}

std::expected<NodeAddr, std::string> parse_node_url(std::string_view url) {
  auto invalid = [&] { return std::unexpected(fmt::format("invalid node URL \"{}\"", url)); };
  constexpr std::string_view scheme = "redis://";
  if (!url.starts_with(scheme)) return invalid();
  std::string_view rest = url.substr(scheme.size());
  NodeAddr addr;
  std::string_view port;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    // An IPv6 host has colons of its own, so it must be in brackets with ":" directly after them.
    // The brackets are not kept in addr.host; address_of puts them back.
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return invalid();
    addr.host = std::string(rest.substr(1, close - 1));
    port = rest.substr(close + 2);
  } else {
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return invalid();
    addr.host = std::string(rest.substr(0, colon));
    port = rest.substr(colon + 1);
  }
  // Refuses a path, query, user part or white space, which would otherwise end up in the host
  // name.
  if (addr.host.empty() || addr.host.find_first_of("/?#@ \t\r\n") != std::string::npos) return invalid();
  auto p = to_port(port);
  if (!p) return invalid();
  addr.port = *p;
  return addr;
}

namespace {

// Gives the one text form used as key of links_ and as entry of nodes_; split_address reverses it.
std::string address_of(const std::string& host, std::uint16_t port) {
  return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

std::optional<NodeAddr> split_address(std::string_view address) {
  auto parsed = parse_node_url("redis://" + std::string(address));
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

Cluster::Cluster(std::vector<NodeAddr> seeds, Handshake credentials)
    : seeds_(std::move(seeds)), credentials_(std::move(credentials)) {
  // Until load_slots succeeds no slot has a node, and index 0 would wrongly point into an empty
  // nodes_.
  slot_node_.fill(-1);
}

std::expected<std::shared_ptr<Cluster>, std::string> Cluster::build(const std::vector<std::string>& urls,
                                                                    Handshake credentials) {
  std::vector<NodeAddr> seeds;
  for (const auto& u : urls) {
    auto a = parse_node_url(u);
    if (!a) return std::unexpected(a.error());
    seeds.push_back(std::move(*a));
  }
  if (seeds.empty()) return std::unexpected(std::string("no cluster node given"));
  // A cluster has only database 0, so a database chosen by the caller is dropped before any link
  // is opened.
  credentials.db = 0;
  // The constructor is private and out of make_shared's reach. Seeds are never empty from here on,
  // which default_node() and masters() rely on.
  return std::shared_ptr<Cluster>(new Cluster(std::move(seeds), std::move(credentials)));
}

// A seed that refuses the connection or gives no usable map is passed over; if all fail, the
// caller gets the error of the last one.
std::expected<void, std::string> Cluster::open() {
  std::string last;
  for (const auto& seed : seeds_) {
    auto link = link_to(address_of(seed.host, seed.port));
    if (!link) {
      last = link.error();
      continue;
    }
    auto loaded = load_slots(**link);
    if (loaded) return {};
    last = loaded.error();
  }
  return std::unexpected(last);
}

// Builds the new map in locals and swaps it in at the end, so a failed read leaves the old map in
// use and no thread sees half of a new one.
std::expected<void, std::string> Cluster::load_slots(Link& link) {
  auto reply = link.call({"CLUSTER", "SLOTS"});
  if (!reply) return std::unexpected(reply.error());
  if (const Value* err = find_error(*reply)) return std::unexpected(err->text);
  if (reply->kind != Value::Kind::Array) return std::unexpected(std::string("unexpected reply to CLUSTER SLOTS"));

  std::array<std::int16_t, kSlots> map;
  map.fill(-1);
  std::vector<std::string> nodes;
  for (const auto& range : reply->elems) {
    // A range is [first slot, last slot, master, replicas...]. Entries of another shape are
    // skipped and their slots stay at -1.
    if (range.kind != Value::Kind::Array || range.elems.size() < 3) continue;
    const auto& lo = range.elems[0];
    const auto& hi = range.elems[1];
    const auto& master = range.elems[2];
    if (lo.kind != Value::Kind::Integer || hi.kind != Value::Kind::Integer) continue;
    if (master.kind != Value::Kind::Array || master.elems.size() < 2) continue;
    if (master.elems[1].kind != Value::Kind::Integer) continue;
    std::string host = master.elems[0].kind == Value::Kind::Bulk ? master.elems[0].text : std::string();
    if (host.empty() || host == "?") host = link.host();  // the node does not know its own address
    auto port = master.elems[1].integer;
    if (port < 1 || port > 65535) continue;
    std::string addr = address_of(host, static_cast<std::uint16_t>(port));
    auto it = std::find(nodes.begin(), nodes.end(), addr);
    // Taken before the push_back, which can invalidate the iterator. For a new address it equals
    // the old size, the place it is about to get; a master with several ranges keeps one index.
    auto index = static_cast<std::int16_t>(it - nodes.begin());
    if (it == nodes.end()) nodes.push_back(addr);
    // Both ends belong to the range. They are clamped to 0..16383 so that a bad reply cannot write
    // outside the map.
    for (auto s = std::max<std::int64_t>(lo.integer, 0); s <= std::min<std::int64_t>(hi.integer, kSlots - 1); ++s)
      map[static_cast<std::size_t>(s)] = index;
  }
  if (nodes.empty()) return std::unexpected(std::string("the cluster serves no slot"));
  // Indexes and node list change under one lock, since an index means nothing against another
  // list.
  std::lock_guard lock(mutex_);
  slot_node_ = map;
  nodes_ = std::move(nodes);
  return {};
}

// Returns the shared link of an address, opening it on first use. Links are keyed by the text of
// the address, so one node under two names gets two links.
std::expected<std::shared_ptr<Link>, std::string> Cluster::link_to(const std::string& address) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(std::string("the cluster connection is closed"));
    if (auto it = links_.find(address); it != links_.end()) return it->second;
  }
  // Connecting happens without the lock, so a slow node does not hold up commands to the others.
  auto addr = split_address(address);
  if (!addr) return std::unexpected(fmt::format("invalid node address \"{}\"", address));
  auto link = Link::open(addr->host, addr->port, credentials_);
  if (!link) return std::unexpected(link.error());
  std::lock_guard lock(mutex_);
  // Closed while this one was opening: it goes too (when the last request lets go of it).
  if (closed_) {
    (*link)->close();
    return std::unexpected(std::string("the cluster connection is closed"));
  }
  // If another thread connected to the same address meanwhile, emplace keeps its link and both
  // callers share that one; the link opened here is dropped.
  auto [it, inserted] = links_.emplace(address, *link);
  return it->second;
}

// The links stay in the map, and closed_ is never reset, so later requests fail in link_to().
void Cluster::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& [address, link] : links_) link->close();
}

// Takes a slot of 0..16383, as key_slot gives it. An empty string means that no node serves the
// slot.
std::string Cluster::node_for_slot(int slot) {
  std::lock_guard lock(mutex_);
  auto i = slot_node_[static_cast<std::size_t>(slot)];
  return i < 0 ? std::string() : nodes_[static_cast<std::size_t>(i)];
}

// Falls back to the first known master when slot 0 is unserved, and to the first seed when no map
// has been read.
std::string Cluster::default_node() {
  std::lock_guard lock(mutex_);
  if (slot_node_[0] >= 0) return nodes_[static_cast<std::size_t>(slot_node_[0])];
  if (!nodes_.empty()) return nodes_.front();
  return address_of(seeds_.front().host, seeds_.front().port);
}

std::vector<std::string> Cluster::masters() {
  std::lock_guard lock(mutex_);
  if (nodes_.empty()) return {address_of(seeds_.front().host, seeds_.front().port)};
  return nodes_;
}

Link::Reply Cluster::call(const Command& cmd) { return route(std::nullopt, cmd); }

Link::Reply Cluster::call_at(const std::string& node, const Command& cmd) { return route(node, cmd); }

// The loop keeps two destinations: target, set by call_at or MOVED, holds for the remaining
// attempts, while ask_target goes before it until a MOVED clears it. A failed connection ends the
// call at once, because the command may already have run and is not repeated.
Link::Reply Cluster::route(std::optional<std::string> node, const Command& cmd) {
  auto key = routing_key(cmd);
  const int slot = key ? key_slot(*key) : -1;
  std::optional<std::string> target = std::move(node);
  std::optional<std::string> ask_target;
  std::string last;
  // Attempts 0 to 16 make 17 sends, the first and 16 repeats; TRYAGAIN uses up attempts too.
  for (int attempt = 0; attempt <= kMaxRedirects; ++attempt) {
    std::string address = ask_target  ? *ask_target
                          : target    ? *target
                          : slot >= 0 ? node_for_slot(slot)
                                      : default_node();
    if (address.empty()) return std::unexpected(fmt::format("no cluster node serves slot {}", slot));
    auto link = link_to(address);
    if (!link) return std::unexpected(link.error());

    Link::Reply reply;
    if (ask_target) {
      // ASKING covers just the next command on the same connection, so both go out together. The
      // reply to ASKING is dropped and the last one is the command's.
      auto both = (*link)->pipeline({{"ASKING"}, cmd});
      if (both) reply = std::move(both->back());
      else reply = std::unexpected(both.error());
    } else {
      reply = (*link)->call(cmd);
    }
    if (!reply) {
      // The node's connection is gone: the next command connects afresh.
      std::lock_guard lock(mutex_);
      // Erased only if the map still holds this very link; another thread may have replaced it
      // with a working one.
      if (auto it = links_.find(address); it != links_.end() && it->second == *link) links_.erase(it);
      return reply;
    }
    if (reply->kind != Value::Kind::Error) return reply;

    const std::string& err = reply->text;
    bool moved = err.starts_with("MOVED ");
    bool ask = err.starts_with("ASK ");
    if (moved || ask) {
      // "MOVED <slot> <host>:<port>"; an empty host means the host of the node that answered.
      auto sp = err.find(' ', err.find(' ') + 1);
      // In "MOVED 3999 node2:6381" the second space is at index 10 and the address follows it. An
      // error without that space goes back to the caller as it is.
      if (sp == std::string::npos) return reply;
      std::string to = err.substr(sp + 1);
      if (to.starts_with(':')) {
        const std::string& host = (*link)->host();
        to = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + to;
      }
      // An address that cannot be parsed ends the redirections, and the caller sees the server's
      // own error.
      if (!split_address(to)) return reply;
      last = err;
      // ASK holds for a slot that is still moving, so the slot map is left alone.
      if (ask) {
        ask_target = to;
        continue;
      }
      // The next attempt goes to this address even if reading the map fails, which is why that
      // result is ignored.
      ask_target.reset();
      target = to;
      // The map is stale: read it afresh from the node that took the slot, then follow the redirection.
      if (auto moved_link = link_to(to)) (void)load_slots(**moved_link);
      continue;
    }
    if (err.starts_with("TRYAGAIN")) {
      last = err;
      // Waits 10, 20, 40, 80, 160 and then 200 ms, by attempt number. The destination stays the
      // same, so after an ASK the repeat sends ASKING again.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10 << std::min(attempt, 5), 200)));
      continue;
    }
    return reply;
  }
  return std::unexpected(fmt::format("Too many cluster redirections (last: {})", last));
}

}  // namespace ostrel::redisdb
