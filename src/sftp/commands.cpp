#include "sftp/commands.h"

#include "platform/text.h"
#include "sftp/pool.h"
#include "sftp/session.h"
#include "sftp/state.h"
#include "sftp/transfer.h"

#include <array>

namespace ostrel::sftp {

namespace {

// A reference to the session under the id, held for the whole command.
std::expected<std::shared_ptr<SftpConn>, std::string> get_sftp(Call& call, const std::string& id) {
  return call.app->state<SftpState>().sessions.find(id);
}

// Runs a transfer on a connection of the session's pool, so that the panel's other commands go on
// meanwhile. When the server refuses another connection, the transfer takes turns with them on the
// session itself, as it does on a session that timed out (which answers nothing more). A stop shuts down
// the transfer's own connection, which the pool then drops; on the session itself it only asks the
// transfer to end after its next answer.
template <class Transfer>
std::expected<void, std::string> run_transfer(const std::shared_ptr<SftpConn>& s, TransferStop* stop,
                                              Transfer&& transfer) {
  if (!s->transfers || (s->clock && s->clock->expired())) return transfer(*s);
  auto lease = s->transfers->lease(s->request_limit, stop);
  if (stop && stop->stopped()) return std::unexpected(kTransferStopped);
  if (!lease) return transfer(*s);
  if (stop) stop->attach(ssh_get_fd(lease->conn().conn->session.get()));
  auto result = transfer(lease->conn());
  if (stop) {
    stop->detach();
    if (stop->stopped()) lease->drop();
    // Whatever failed once the stop had shut the connection down failed because of it.
    if (stop->stopped() && !result) return std::unexpected(kTransferStopped);
  }
  return result;
}

// The stop of the transfer the page names by `transferId`, for as long as the command runs.
class StopOf {
 public:
  StopOf(Call& call, std::optional<std::string> id) : stops_(call.app->state<SftpState>().stops), id_(std::move(id)) {
    if (id_) stop_ = stops_.begin(*id_);
  }
  ~StopOf() {
    if (id_) stops_.end(*id_, stop_);
  }
  StopOf(const StopOf&) = delete;
  StopOf& operator=(const StopOf&) = delete;
  TransferStop* get() const { return stop_.get(); }

 private:
  TransferStops& stops_;
  std::optional<std::string> id_;
  std::shared_ptr<TransferStop> stop_;
};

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

Result on_sftp_connect(Call& call) {
  ssh::ConnectArgs args;
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(args.host, call.arg<std::string>("host"));
  OSTREL_TRY(args.port, call.arg<std::uint16_t>("port"));
  OSTREL_TRY(args.username, call.arg<std::string>("username"));
  OSTREL_TRY(args.password, call.opt<std::string>("password"));
  OSTREL_TRY(args.private_key, call.opt<std::string>("privateKey"));
  OSTREL_TRY(auto conn, ssh::connect_handle(*call.app, args));
  OSTREL_TRY(auto session, open_sftp(std::move(conn)));
  session->transfers = std::make_shared<TransferPool>([app = call.app, args] {
    auto conn = ssh::connect_handle(*app, args);
    if (!conn) return std::expected<std::shared_ptr<SftpConn>, std::string>(std::unexpected(conn.error()));
    return open_sftp(std::move(*conn));
  });
  // The replaced session ends outside the table's lock, once no running command holds it.
  auto replaced = call.app->state<SftpState>().sessions.put(id, std::move(session));
  return nullptr;
}

Result on_sftp_realpath(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto path, path_arg(call, "path"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  OSTREL_TRY(auto resolved, realpath(*s, path));
  return resolved;
}

Result on_sftp_list(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto path, path_arg(call, "path"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  OSTREL_TRY(auto entries, list(*s, path));
  json out = json::array();
  for (const auto& e : entries) out.push_back(to_json(e));
  return out;
}

Result on_sftp_download(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto remote, path_arg(call, "remotePath"));
  OSTREL_TRY(auto local, call.arg<std::string>("localPath"));
  OSTREL_TRY(auto transfer_id, call.opt<std::string>("transferId"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  StopOf stop(call, std::move(transfer_id));
  return done(run_transfer(s, stop.get(), [&](SftpConn& c) { return download(c, remote, local, stop.get()); }));
}

Result on_sftp_upload(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto local, call.arg<std::string>("localPath"));
  OSTREL_TRY(auto remote, path_arg(call, "remotePath"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  return done(run_transfer(s, nullptr, [&](SftpConn& c) { return upload(c, local, remote); }));
}

Result on_sftp_mkdir(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto path, path_arg(call, "path"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  return done(mkdir(*s, path));
}

Result on_sftp_remove(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto path, path_arg(call, "path"));
  OSTREL_TRY(auto is_dir, call.arg<bool>("isDir"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  return done(remove(*s, path, is_dir));
}

Result on_sftp_rename(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  OSTREL_TRY(auto from, path_arg(call, "from"));
  OSTREL_TRY(auto to, path_arg(call, "to"));
  OSTREL_TRY(auto s, get_sftp(call, id));
  return done(rename(*s, from, to));
}

// Stops the download the page started under `transferId`; a stop for an id that names no running
// transfer is no failure.
Result on_sftp_cancel(Call& call) {
  OSTREL_TRY(auto transfer_id, call.arg<std::string>("transferId"));
  call.app->state<SftpState>().stops.stop(transfer_id);
  return nullptr;
}

Result on_sftp_close(Call& call) {
  OSTREL_TRY(auto id, call.arg<std::string>("sessionId"));
  // Ends outside the table's lock, once no running command holds it.
  auto removed = call.app->state<SftpState>().sessions.take(id);
  return nullptr;
}

constexpr CommandRow kRows[] = {
    {"sftp_connect", Runs::Task, on_sftp_connect, "sessionId host port username password? privateKey?"},
    {"sftp_realpath", Runs::Task, on_sftp_realpath, "sessionId path pathRaw?"},
    {"sftp_list", Runs::Task, on_sftp_list, "sessionId path pathRaw?"},
    {"sftp_download", Runs::Task, on_sftp_download, "sessionId remotePath remotePathRaw? localPath transferId?"},
    {"sftp_upload", Runs::Task, on_sftp_upload, "sessionId localPath remotePath remotePathRaw?"},
    {"sftp_mkdir", Runs::Task, on_sftp_mkdir, "sessionId path pathRaw?"},
    {"sftp_remove", Runs::Task, on_sftp_remove, "sessionId path pathRaw? isDir"},
    {"sftp_rename", Runs::Task, on_sftp_rename, "sessionId from fromRaw? to toRaw?"},
    {"sftp_cancel", Runs::Task, on_sftp_cancel, "transferId"},
    {"sftp_close", Runs::Task, on_sftp_close, "sessionId"},
};

}  // namespace

std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::sftp
