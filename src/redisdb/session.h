#pragma once
// Redis sessions: opening one to a single server or a cluster, the map they live in, looking one up,
// and running a command on it. The page's commands and the device agent both go through these.

#include "redisdb/cluster.h"
#include "redisdb/link.h"
#include "redisdb/resp.h"
#include "redisdb/state.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::redisdb {

// The arguments of redis_connect.
struct ConnectParams {
  std::string session_id;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::int64_t> db;
  std::optional<bool> cluster;
  std::optional<std::vector<std::string>> nodes;
};

// One open session. Copies of the handle (std::shared_ptr<Conn>) share its connections, which close
// when the last copy is released.
struct Conn {
  // Exactly one of the two is set.
  std::shared_ptr<Link> single;
  std::shared_ptr<Cluster> cluster;

  // How the session was reached, so that the console gets a connection of its own on demand.
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> urls;  // cluster mode
  Handshake handshake;

  // The console's connection (same kind, same credentials), opened on its first command; none is opened
  // once the session's connections were closed (close_connections). Both guarded by console_mutex.
  std::mutex console_mutex;
  std::shared_ptr<Conn> console;
  bool closed = false;
};
using ConnHandle = std::shared_ptr<Conn>;

// The node URLs of a cluster session: "redis://host:port" first, then each further node trimmed,
// without its "redis://" prefixes, given the session's port when it names none; empty entries and
// exact repeats are left out.
std::vector<std::string> cluster_node_urls(const std::string& host, std::uint16_t port,
                                           const std::vector<std::string>& nodes);

// The credentials that the handshake sends: a user name only when it holds a character that is not
// white space, a password only when it is not empty.
Handshake handshake_of(const ConnectParams& params);

// Opens the connection and stores it under the session id, replacing (and releasing) a session stored
// there before. A failure ("Cluster kurulamadı: ...", "Bağlantı hatası: ...") leaves the map unchanged.
std::expected<void, std::string> redis_connect(RedisState& state, const ConnectParams& params);
// Removes the session; an unknown id is not an error.
void redis_close(RedisState& state, const std::string& session_id);
// A copy of the session's handle, or "Redis oturumu bulunamadı".
std::expected<ConnHandle, std::string> get_conn(RedisState& state, const std::string& session_id);

// Sends one command and returns its reply. An error reply, also one nested anywhere in the reply,
// fails with the server's text; so does a broken connection, with the client's text.
std::expected<Value, std::string> run(const Conn& conn, const Command& cmd);
// On a single-server session: the commands in one round trip (a pipeline, not a transaction). Fails
// when any reply is an error.
std::expected<std::vector<Value>, std::string> run_pipeline(const Conn& conn, const std::vector<Command>& cmds);
// On a cluster session: sends the command to the named node ("host:port").
std::expected<Value, std::string> run_at(const Conn& conn, const std::string& node, const Command& cmd);
// Ends the session's connections (its own and the console's; a cluster's to every node) now, from any
// thread, as for a job past its deadline: the waiting commands fail, the server drops what they were
// blocked in, and later commands fail at once.
void close_connections(Conn& conn);

// Runs the command on the session's console connection, which no other operation uses.
std::expected<Value, std::string> run_console(Conn& conn, const Command& cmd);

}  // namespace ostrel::redisdb
