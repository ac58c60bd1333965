#include "app/shutdown.h"

#include "db/pool.h"
#include "db/session.h"
#include "db/state.h"
#include "redisdb/state.h"
#include "sftp/state.h"
#include "ssh/state.h"
#include "ssh/terminal.h"

#include <algorithm>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel {

bool close_sessions(App& app, std::chrono::milliseconds bound) {
  std::vector<std::weak_ptr<ssh::TerminalSession>> terminals;
  if (auto state = app.try_state<ssh::SshState>()) terminals = ssh::close_all_terminals(*state);
  std::vector<std::pair<std::string, std::shared_ptr<sftp::SftpConn>>> sftp;
  if (auto state = app.try_state<sftp::SftpState>()) sftp = state->sessions.take_all();
  std::vector<std::pair<std::string, db::Conn>> databases;
  if (auto state = app.try_state<db::DbState>()) databases = state->sessions.take_all();
  std::vector<std::pair<std::string, std::shared_ptr<redisdb::Conn>>> redis;
  if (auto state = app.try_state<redisdb::RedisState>()) redis = state->sessions.take_all();

  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done, terminals = std::move(terminals), sftp = std::move(sftp), databases = std::move(databases),
               redis = std::move(redis)]() mutable {
    // An SFTP or Redis session closes its connection with its last handle (a running command may hold
    // one a little longer).
    sftp.clear();
    redis.clear();
    // A pool cancels the statements still running and closes each connection as it comes back; all are
    // closed before the first is waited for.
    for (auto& [id, conn] : databases) db::close_session(conn);
    for (auto& [id, conn] : databases)
      if (conn.pool) conn.pool->wait_closed();
    databases.clear();
    // A terminal's connection is closed by its own thread, which holds the session's queue to its end.
    while (std::ranges::any_of(terminals, [](const auto& t) { return !t.expired(); }))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    done->set_value();
  }).detach();
  return finished.wait_for(bound) == std::future_status::ready;
}

}  // namespace ostrel
