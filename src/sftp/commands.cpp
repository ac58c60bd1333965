#include "sftp/commands.h"

#include "platform/text.h"
#include "sftp/session.h"
#include "sftp/state.h"

#include <array>

namespace ostrel::sftp {

namespace {

// A reference to the session under the id, held for the whole command.
std::expected<std::shared_ptr<SftpConn>, std::string> get_sftp(Call& call, const std::string& id) {
  auto& state = call.app->state<SftpState>();
  std::lock_guard lock(state.mutex);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) return std::unexpected("SFTP oturumu bulunamadı");
  return it->second;
}

// The session a transfer runs on: a connection of its own, opened for it, so that the panel's other
// commands go on meanwhile. When the server refuses another connection, the transfer takes turns with
// them on the session itself, as it does on a session that timed out (which answers nothing more).
std::shared_ptr<SftpConn> transfer_session(const std::shared_ptr<SftpConn>& s) {
  if (!s->reopen || (s->clock && s->clock->expired())) return s;
  auto own = s->reopen();
  if (!own) return s;
  (*own)->request_limit = s->request_limit;
  return *own;
}

// A remote path the command names: `<name>Raw` (the path's bytes in hex, which the page puts together
// from a listing's `nameRaw` for a name that is not UTF-8) when given, else the text `<name>`.
std::expected<std::string, std::string> path_arg(Call& call, const std::string& name) {
  OSTREL_TRY(auto path, call.arg<std::string>(name));
  const std::string raw_name = name + "Raw";
  OSTREL_TRY(auto raw, call.opt<std::string>(raw_name));
  if (!raw) return path;
  auto bytes = text::from_hex(*raw);
  if (!bytes) return std::unexpected(call.invalid(raw_name, "not a hex text"));
  return std::move(*bytes);
}

Result done(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return nullptr;
}

Result connect_command(Call& call) {
  ssh::ConnectArgs args;
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(args.host, call.arg<std::string>("host"));
  OSTREL_TRY(args.port, call.arg<std::uint16_t>("port"));
  OSTREL_TRY(args.username, call.arg<std::string>("username"));
  OSTREL_TRY(args.password, call.opt<std::string>("password"));
  OSTREL_TRY(args.private_key, call.opt<std::string>("privateKey"));
  OSTREL_TRY(auto conn, ssh::connect_handle(*call.app, args));
  OSTREL_TRY(auto session, open_sftp(std::move(conn)));
  session->reopen = [app = call.app, args]() -> std::expected<std::shared_ptr<SftpConn>, std::string> {
    auto conn = ssh::connect_handle(*app, args);
    if (!conn) return std::unexpected(conn.error());
    return open_sftp(std::move(*conn));
  };
  std::shared_ptr<SftpConn> replaced;
  {
    auto& state = call.app->state<SftpState>();
    std::lock_guard lock(state.mutex);
    replaced = std::exchange(state.sessions[id], std::move(session));
  }
  return nullptr;  // `replaced` ends outside the lock, once no running command holds it
}

Result realpath_command(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto path, path_arg(call, "path"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  OSTREL_TRY(auto resolved, realpath(*s, path));
  return resolved;
}

Result list_command(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto path, path_arg(call, "path"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  OSTREL_TRY(auto entries, list(*s, path));
  json out = json::array();
  for (const auto& e : entries) out.push_back(to_json(e));
  return out;
}

Result download_command(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto remote, path_arg(call, "remotePath"));
  OSTREL_TRY(auto local, call.arg<std::string>("localPath"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  return done(download(*transfer_session(s), remote, local));
}

Result upload_command(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto local, call.arg<std::string>("localPath"));
  OSTREL_TRY(auto remote, path_arg(call, "remotePath"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  return done(upload(*transfer_session(s), local, remote));
}

Result mkdir_command(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto path, path_arg(call, "path"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  return done(mkdir(*s, path));
}

Result remove_command(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto path, path_arg(call, "path"));
  OSTREL_TRY(auto is_dir, call.arg<bool>("isDir"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  return done(remove(*s, path, is_dir));
}

Result rename_command(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto from, path_arg(call, "from"));
  OSTREL_TRY(auto to, path_arg(call, "to"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  return done(rename(*s, from, to));
}

Result close_command(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  std::shared_ptr<SftpConn> removed;
  {
    auto& state = call.app->state<SftpState>();
    std::lock_guard lock(state.mutex);
    if (auto it = state.sessions.find(id); it != state.sessions.end()) {
      removed = std::move(it->second);
      state.sessions.erase(it);
    }
  }
  return nullptr;
}

constexpr std::array kRows{
    CommandRow{"sftp_connect", Runs::Task, connect_command, "sessionId host port username password? privateKey?"},
    CommandRow{"sftp_realpath", Runs::Task, realpath_command, "sessionId path pathRaw?"},
    CommandRow{"sftp_list", Runs::Task, list_command, "sessionId path pathRaw?"},
    CommandRow{"sftp_download", Runs::Task, download_command, "sessionId remotePath remotePathRaw? localPath"},
    CommandRow{"sftp_upload", Runs::Task, upload_command, "sessionId localPath remotePath remotePathRaw?"},
    CommandRow{"sftp_mkdir", Runs::Task, mkdir_command, "sessionId path pathRaw?"},
    CommandRow{"sftp_remove", Runs::Task, remove_command, "sessionId path pathRaw? isDir"},
    CommandRow{"sftp_rename", Runs::Task, rename_command, "sessionId from fromRaw? to toRaw?"},
    CommandRow{"sftp_close", Runs::Task, close_command, "sessionId"},
};

}  // namespace

std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::sftp
