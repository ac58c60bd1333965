#pragma once
// The dispatcher of a job and the job kinds. Every job opens its own connection and releases it on every
// way out; the sessions the user opens in the views are never touched.

#include "agent/args.h"
#include "agent/job.h"
#include "agent/service.h"
#include "base/app.h"
#include "db/state.h"
#include "redisdb/state.h"
#include "ssh/connection.h"

#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>

namespace ostrel::agent {

// What a running job may still do: it stops at its deadline, and once its task has given up on it (the
// time limit passed and the error was posted, or its account signed out) it starts nothing more.
struct RunContext {
  App& app;
  std::stop_token stop;
  std::chrono::steady_clock::time_point deadline;
  std::shared_ptr<http::AbortFlag> abort;  // raised when stop is requested
  Credentials creds;                       // taken when the job started; every request goes with them

  // Fails once stop was requested; checked before every step that acts on a server.
  std::expected<void, std::string> go_on() const;
  // The time left, at least 1 ms.
  std::chrono::milliseconds left() const;
  RequestBounds bounds() const { return {left(), abort}; }
};

inline constexpr const char* kAbandoned = "İş bırakıldı";

// Chooses the group by the kind's prefix, checks this device's access settings, fetches the connection
// profile, opens the connection, runs the kind and closes what it opened.
std::expected<json, std::string> run(const RunContext& ctx, const AgentJob& job);

// The server kind of a database profile: "mysql" or "postgresql", or the SQL Server refusal.
std::expected<std::string, std::string> server_kind(const Conn& conn);

// The session id of a database or Redis job.
std::string session_id(const AgentJob& job);

// The kinds of the database and Redis groups, on the session the dispatcher opened for the job.
std::expected<json, std::string> run_db(const RunContext& ctx, const AgentJob& job, db::DbState& state,
                                        const std::string& session, const std::string& kind_of_server,
                                        const std::string& database);
std::expected<json, std::string> run_redis(const RunContext& ctx, const AgentJob& job, redisdb::RedisState& state,
                                           const std::string& session);

// The SFTP kinds on the job's SSH connection, which they take over and release on every way out.
std::expected<json, std::string> run_sftp(const RunContext& ctx, const AgentJob& job,
                                          std::unique_ptr<ssh::Connection> connection);

// A transfer between a remote host and the storage holds the file in memory; this bounds it (checked
// while reading, so an endless remote file is refused rather than exhausting memory).
inline constexpr std::size_t kTransferCap = 64u << 20;
inline constexpr const char* kTransferTooLarge = "Dosya çok büyük: en çok 64 MB aktarılabilir";

// Lower-cases a UTF-8 text the Unicode way.
std::string unicode_lower(const std::string& text);

}  // namespace ostrel::agent
