/*
 * Opens Redis sessions to a single server or a cluster, keeps them in a shared table by session
 * id, and sends commands through them. Connecting builds a Conn from the parameters and stores it
 * only once it is open; callers then fetch a handle and pass it to the run functions. Replies are
 * searched for nested errors before they are returned, so a caller handles one kind of failure.
 * Console commands use a second Conn, opened on demand from the first one's settings and guarded
 * by its mutex.
 */
#include "redisdb/session.h"

#include "platform/text.h"

#include <algorithm>

namespace ostrel::redisdb {
namespace {

std::expected<Value, std::string> checked(Link::Reply reply) {
  if (!reply) return std::unexpected(std::move(reply).error());
  if (const Value* err = find_error(*reply)) return std::unexpected(err->text);
  return std::move(*reply);
}

// Opens a fresh connection of the same kind and with the same credentials as the session.
std::expected<ConnHandle, std::string> open_like(const Conn& spec, std::string* cluster_build_error = nullptr) {
  // The settings are copied along with the connection because run_console later passes the stored
  // session back in here as the spec.
  auto conn = std::make_shared<Conn>();
  conn->host = spec.host;
  conn->port = spec.port;
  conn->urls = spec.urls;
  conn->handshake = spec.handshake;
  // The URL list alone selects the mode: cluster_node_urls always yields at least the primary's
  // URL, so an empty list means a single server.
  if (spec.urls.empty()) {
    auto link = Link::open(spec.host, spec.port, spec.handshake);
    if (!link) return std::unexpected(link.error());
    conn->single = std::move(*link);
    return conn;
  }
  auto cluster = Cluster::build(spec.urls, spec.handshake);
  if (!cluster) {
    if (cluster_build_error) *cluster_build_error = cluster.error();
    return std::unexpected(cluster.error());
  }
  if (auto opened = (*cluster)->open(); !opened) return std::unexpected(opened.error());
  conn->cluster = std::move(*cluster);
  return conn;
}

}  // namespace

std::vector<std::string> cluster_node_urls(const std::string& host, std::uint16_t port,
                                           const std::vector<std::string>& nodes) {
  std::vector<std::string> urls{"redis://" + host + ":" + std::to_string(port)};
  constexpr std::string_view prefix = "redis://";
  for (const auto& node : nodes) {
    std::string_view rest = text::trim(node);
    while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    if (rest.empty()) continue;
    std::string url = "redis://" + std::string(rest);
    if (rest.find(':') == std::string_view::npos) url += ":" + std::to_string(port);
    if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(std::move(url));
  }
  return urls;
}

Handshake handshake_of(const ConnectParams& params) {
  Handshake h;
  if (params.username && !text::trim(*params.username).empty()) h.username = params.username;
  if (params.password && !params.password->empty()) h.password = params.password;
  return h;
}

std::expected<void, std::string> redis_connect(RedisState& state, const ConnectParams& params) {
  Conn spec;
  spec.host = params.host;
  spec.port = params.port;
  spec.handshake = handshake_of(params);
  if (params.cluster.value_or(false)) {
    spec.urls = cluster_node_urls(params.host, params.port, params.nodes.value_or(std::vector<std::string>{}));
  } else {
    spec.handshake.db = params.db.value_or(0);
  }
  // Filled only when Cluster::build fails; a cluster that builds but fails to open gets the
  // general connection message.
  std::string build_error;
  auto conn = open_like(spec, &build_error);
  if (!conn) {
    if (!build_error.empty()) return std::unexpected("Cluster kurulamadı: " + build_error);
    return std::unexpected("Bağlantı hatası: " + conn.error());
  }
  // The replaced session is released here, outside the lock (its connections close once no running
  // operation holds a copy).
  auto replaced = state.sessions.put(params.session_id, std::move(*conn));
  return {};
}

void redis_close(RedisState& state, const std::string& session_id) {
  // Released here, after the table's lock.
  auto removed = state.sessions.take(session_id);
}

std::expected<ConnHandle, std::string> get_conn(RedisState& state, const std::string& session_id) {
  return state.sessions.find(session_id);
}

std::expected<Value, std::string> run(const Conn& conn, const Command& cmd) {
  if (conn.single) return checked(conn.single->call(cmd));
  return checked(conn.cluster->call(cmd));
}

std::expected<std::vector<Value>, std::string> run_pipeline(const Conn& conn, const std::vector<Command>& cmds) {
  if (!conn.single) return std::unexpected(std::string("a pipeline needs a single-server session"));
  auto replies = conn.single->pipeline(cmds);
  if (!replies) return std::unexpected(replies.error());
  // The first error in command order is reported, although commands after it may already have
  // taken effect on the server.
  for (const auto& r : *replies)
    if (const Value* err = find_error(r)) return std::unexpected(err->text);
  return replies;
}

std::expected<Value, std::string> run_at(const Conn& conn, const std::string& node, const Command& cmd) {
  if (!conn.cluster) return run(conn, cmd);
  return checked(conn.cluster->call_at(node, cmd));
}

void close_connections(Conn& conn) {
  if (conn.single) conn.single->close();
  if (conn.cluster) conn.cluster->close();
  // Taken only after the session's own links are closed, since run_console holds this mutex while
  // it connects. Setting the flag under it means a console is either stored in time to be closed
  // below or refused.
  std::lock_guard lock(conn.console_mutex);
  conn.closed = true;
  if (conn.console) close_connections(*conn.console);
}

std::expected<Value, std::string> run_console(Conn& conn, const Command& cmd) {
  ConnHandle console;
  {
    std::lock_guard lock(conn.console_mutex);
    if (conn.closed) return std::unexpected(std::string("the session's connections are closed"));
    if (!conn.console || (conn.console->single && conn.console->single->broken())) {
      auto opened = open_like(conn);
      if (!opened) return std::unexpected(opened.error());
      conn.console = std::move(*opened);
    }
    // The copy keeps the connection alive while the command runs unlocked, so a blocked command
    // does not keep close_connections from reaching it.
    console = conn.console;
  }
  Link::Reply reply = console->single ? console->single->call(cmd) : console->cluster->call(cmd);
  const bool quit = !cmd.empty() && text::to_lower_ascii(cmd[0]) == "quit";
  if ((!reply || quit) && console->single) {
    // The console's connection ended (QUIT typed, server restarted): its next command connects afresh.
    std::lock_guard lock(conn.console_mutex);
    // Another thread may have installed a newer console meanwhile; the comparison keeps that one.
    if (conn.console == console) conn.console.reset();
  }
  return checked(std::move(reply));
}

}  // namespace ostrel::redisdb
