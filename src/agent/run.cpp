#include "agent/run.h"

#include "agent/access.h"
#include "agent/result_items.h"
#include "db/session.h"
#include "platform/text.h"
#include "redisdb/session.h"
#include "ssh/connection.h"
#include "ssh/exec.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace ostrel::agent {
namespace {

constexpr std::size_t kStreamKeep = 524'288;

std::uint16_t port_or(const std::optional<std::int64_t>& port, std::uint16_t fallback) {
  if (!port) return fallback;
  // Taken as an unsigned 16-bit number: a value outside the range wraps as the conversion does.
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(*port));
}

bool starts_with(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

// A scope guard: runs its job when the scope is left, whichever way.
template <class F>
struct Finally {
  F job;
  ~Finally() { job(); }
};
template <class F>
Finally(F) -> Finally<F>;

std::expected<std::unique_ptr<ssh::Connection>, std::string> ssh_handle(const RunContext& ctx, const Conn& conn) {
  ssh::ConnectArgs args;
  auto host = conn.s("host");
  if (!host) return std::unexpected("Bağlantıda host yok");
  args.host = *host;
  args.port = port_or(conn.n("port"), 22);
  args.username = conn.s("username").value_or("");
  args.password = conn.s("password");
  args.private_key = conn.s("privateKey");
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  return ssh::connect_handle(ctx.app, args);
}

std::expected<json, std::string> run_ssh_exec(const RunContext& ctx, const AgentJob& job, const Conn& conn) {
  auto command = arg_s(job.args, "command");
  if (!command) return std::unexpected("command yok");
  auto handle = ssh_handle(ctx, conn);
  if (!handle) return std::unexpected(handle.error());
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  auto done = ssh::exec(**handle, *command, kStreamKeep, ctx.stop);
  {
    std::lock_guard lock((*handle)->mutex);
    ssh_disconnect((*handle)->session.get());  // reason: by application
  }
  if (!done) return std::unexpected(done.error());
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  return to_json(ExecResult{done->exit_code, text::repair_utf8(done->out), text::repair_utf8(done->err)});
}

// The server's bound on a statement lies this far past the job's deadline: the job's own clock decides that
// the time is up (a server whose timer fires a little early would otherwise fail the job with its own
// interruption text before the deadline), and the bound only ends the statement soon after.
constexpr std::chrono::milliseconds kServerBoundSlack{500};

// The statements that make a job's database connection what the job may do: read-only unless the job
// is an approved write, and no statement running much past the job's deadline.
db::SessionSetup session_setup(bool read_only, std::chrono::steady_clock::time_point deadline) {
  return [read_only, deadline](db::Connection& c, db::Dialect dialect) -> std::expected<void, std::string> {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()) +
                kServerBoundSlack;
    const long long ms = std::max<long long>(1, left.count());
    if (dialect == db::Dialect::Postgres) {
      if (read_only)
        if (auto r = c.script("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"); !r)
          return std::unexpected(r.error());
      (void)c.script(fmt::format("SET statement_timeout = {}", ms));
    } else {
      if (read_only)
        if (auto r = c.script("SET SESSION TRANSACTION READ ONLY"); !r) return std::unexpected(r.error());
      // MariaDB counts seconds; MySQL counts milliseconds under another name (and for reads only).
      if (!c.script(fmt::format("SET SESSION max_statement_time = {:.3f}", static_cast<double>(ms) / 1000.0)))
        (void)c.script(fmt::format("SET SESSION max_execution_time = {}", ms));
    }
    return {};
  };
}

bool is_approved_write(const AgentJob& job) {
  if (job.kind != "db_query" || !job.args.is_object()) return false;
  auto it = job.args.find("write");
  return it != job.args.end() && it->is_boolean() && it->get<bool>();
}

std::expected<json, std::string> run_db_group(const RunContext& ctx, const AgentJob& job, const Conn& conn) {
  auto kind = server_kind(conn);
  if (!kind) return std::unexpected(kind.error());
  const std::string database = conn.s("database").value_or("");
  const std::string session = session_id(job);
  auto host = conn.s("host");
  if (!host) return std::unexpected("host yok");
  const std::uint16_t port = port_or(conn.n("port"), *kind == "mysql" ? 3306 : 5432);
  const std::string username = conn.s("username").value_or("");
  const auto password = conn.s("password");
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  auto& state = ctx.app.state<db::DbState>();
  db::PoolSettings settings;
  settings.acquire = std::min<std::chrono::milliseconds>(settings.acquire, ctx.left());
  auto opened = db::db_connect(state, session, *kind, *host, port, database, username, password, settings,
                               session_setup(!is_approved_write(job), ctx.deadline));
  if (!opened) return std::unexpected(opened.error());
  Finally close{[&] { db::db_close(state, session); }};
  // A job given up on (its account signed out) ends its statement on the server as its deadline would:
  // the close cancels what still runs.
  std::stop_callback cut(ctx.stop, [&state, &session] { db::db_close(state, session); });
  return run_db(ctx, job, state, session, *kind, database);
}

std::expected<json, std::string> run_redis_group(const RunContext& ctx, const AgentJob& job, const Conn& conn) {
  redisdb::ConnectParams p;
  p.session_id = session_id(job);
  if (conn.data.is_object()) {
    auto nodes = conn.data.find("nodes");
    if (nodes != conn.data.end() && nodes->is_array()) {
      std::vector<std::string> list;
      for (const auto& node : *nodes)
        if (node.is_string()) list.push_back(node.get<std::string>());
      p.nodes = std::move(list);
    }
  }
  auto host = conn.s("host");
  if (!host) return std::unexpected("host yok");
  p.host = *host;
  p.port = port_or(conn.n("port"), 6379);
  p.username = conn.s("username");
  p.password = conn.s("password");
  p.db = conn.n("db");
  p.cluster = conn.b("cluster");
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  auto& state = ctx.app.state<redisdb::RedisState>();
  auto opened = redisdb::redis_connect(state, p);
  if (!opened) return std::unexpected(opened.error());
  Finally close{[&] { redisdb::redis_close(state, p.session_id); }};
  // At the deadline the connection is closed, so the server drops a command still blocked on it; left
  // open, a BLPOP would take the next element for a job that has already failed.
  auto handle = redisdb::get_conn(state, p.session_id);
  if (!handle) return std::unexpected(handle.error());
  std::stop_callback cut(ctx.stop, [conn = *handle] { redisdb::close_connections(*conn); });
  return run_redis(ctx, job, state, p.session_id);
}

}  // namespace

std::expected<void, std::string> RunContext::go_on() const {
  if (stop.stop_requested()) return std::unexpected(kAbandoned);
  return {};
}

std::chrono::milliseconds RunContext::left() const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

std::string session_id(const AgentJob& job) { return "agent-" + job.job_id; }

std::expected<std::string, std::string> server_kind(const Conn& conn) {
  std::string text;
  if (auto type = conn.n("type")) {
    text = *type == 1 ? "mysql" : *type == 2 ? "sqlserver" : "postgresql";
  } else if (auto db_type = conn.s("dbType")) {
    text = *db_type;
  } else if (auto type_text = conn.s("type"); type_text && *type_text != "database") {
    text = *type_text;
  } else {
    text = "postgresql";
  }
  const std::string lower = unicode_lower(text);
  if (lower.find("my") != std::string::npos || lower.find("maria") != std::string::npos) return "mysql";
  if (lower.find("sql server") != std::string::npos || lower.find("sqlserver") != std::string::npos ||
      lower.find("mssql") != std::string::npos)
    return std::unexpected("SQL Server bu cihazda henüz desteklenmiyor");
  return "postgresql";
}

std::expected<json, std::string> run(const RunContext& ctx, const AgentJob& job) {
  const std::string& kind = job.kind;
  const bool ssh_group = starts_with(kind, "ssh_") || starts_with(kind, "sftp_");
  const bool db_group = starts_with(kind, "db_");
  const bool redis_group = starts_with(kind, "redis_");
  if (!ssh_group && !db_group && !redis_group) return std::unexpected("Bilinmeyen iş: " + kind);
  if (auto allowed = check_access(ctx.app, ctx.creds, job, ctx.bounds()); !allowed)
    return std::unexpected(allowed.error());
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  auto conn = get_conn(ctx.creds, job.connection_id, ctx.bounds());
  if (!conn) return std::unexpected(conn.error());
  if (ssh_group) {
    if (kind == "ssh_exec") return run_ssh_exec(ctx, job, *conn);
    auto handle = ssh_handle(ctx, *conn);
    if (!handle) return std::unexpected(handle.error());
    return run_sftp(ctx, job, std::move(*handle));
  }
  if (db_group) return run_db_group(ctx, job, *conn);
  return run_redis_group(ctx, job, *conn);
}

}  // namespace ostrel::agent
