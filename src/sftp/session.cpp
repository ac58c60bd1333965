/*
 * Opens an SFTP session over an SSH connection and runs single requests on it: resolving, listing,
 * creating, deleting and renaming. Each operation takes a Turn, checks that the session is usable,
 * arms the clock for its requests and turns a failure into a message. The clock's own thread shuts
 * the socket down when a deadline passes, so that a blocked libssh call returns with an error.
 * That ending is final: expired() stays true, the message functions report a timeout from then on,
 * and the pool discards the connection.
 */
#include "sftp/session.h"

#include "sftp/turn.h"

#include "base/record.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <tuple>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::sftp {

namespace {

// Empty for a code without a wording here, SSH_FX_OK included; callers then add no name to their
// message.
std::string status_name(int code) {
  switch (code) {
    case SSH_FX_EOF: return "end of file";
    case SSH_FX_NO_SUCH_FILE: return "no such file";
    case SSH_FX_PERMISSION_DENIED: return "permission denied";
    case SSH_FX_FAILURE: return "failure";
    case SSH_FX_BAD_MESSAGE: return "bad message";
    case SSH_FX_NO_CONNECTION: return "no connection";
    case SSH_FX_CONNECTION_LOST: return "connection lost";
    case SSH_FX_OP_UNSUPPORTED: return "operation unsupported";
    case SSH_FX_INVALID_HANDLE: return "invalid handle";
    case SSH_FX_NO_SUCH_PATH: return "no such path";
    case SSH_FX_FILE_ALREADY_EXISTS: return "file already exists";
    case SSH_FX_WRITE_PROTECT: return "write protected";
    case SSH_FX_NO_MEDIA: return "no media";
    default: return {};
  }
}

// The server may leave attributes out, so each is read only when its flag is set; otherwise the
// entry keeps its default.
FileEntry entry_of(sftp_attributes a) {
  FileEntry e;
  e.name_bytes = a->name ? a->name : "";
  e.name = text::repair_utf8(e.name_bytes);
  if (a->flags & SSH_FILEXFER_ATTR_PERMISSIONS) {
    e.permissions = a->permissions;
    // The top four mode bits give the file type: 0x41ed (octal 040755) masks to 0x4000, a
    // directory, while 0x81a4 (octal 0100644) masks to 0x8000, a regular file.
    e.is_dir = (a->permissions & 0xf000) == 0x4000;
  }
  if (a->flags & SSH_FILEXFER_ATTR_SIZE) e.size = a->size;
  if (a->flags & SSH_FILEXFER_ATTR_ACMODTIME) {
    e.mtime = a->mtime;
    e.has_mtime = true;
  }
  return e;
}

}  // namespace

// The thread may enter watch() before the constructor returns, so the members it reads must be
// declared before thread_ in the class.
RequestClock::RequestClock(int socket) : socket_(socket), thread_([this] { watch(); }) {}

RequestClock::~RequestClock() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

// Replaces any earlier deadline and wakes the watcher to wait for the new one. It does not clear
// expired_, so a clock that ran out cannot be started again.
void RequestClock::start(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + limit;
  }
  changed_.notify_all();
}

// Needs no notification: the watcher may sleep on to the old time, where it finds the deadline
// gone.
void RequestClock::stop() {
  std::lock_guard lock(mutex_);
  deadline_.reset();
}

bool RequestClock::expired() const {
  std::lock_guard lock(mutex_);
  return expired_;
}

void RequestClock::end_now() {
  {
    std::lock_guard lock(mutex_);
    // Shares the timeout's flag, so a session ended this way also reports kRequestTimedOut.
    expired_ = true;
    ::shutdown(socket_, SHUT_RDWR);
  }
  changed_.notify_all();
}

void RequestClock::watch() {
  std::unique_lock lock(mutex_);
  while (!quit_ && !expired_) {
    if (!deadline_) {
      changed_.wait(lock);
      continue;
    }
    // The copy tells a real timeout from an outdated one. If a request due at 30 s is stopped at 2
    // s, the wait still times out at 30 s, but deadline_ no longer equals due and the loop goes
    // on.
    const auto due = *deadline_;
    if (changed_.wait_until(lock, due) == std::cv_status::timeout && deadline_ == due) {
      expired_ = true;
      ::shutdown(socket_, SHUT_RDWR);
    }
  }
}

// templ must hold one "{}" at most; as a runtime format it is not checked at compile time, and a
// bad one throws. The clock is asked first because after its shutdown libssh would only describe a
// broken connection.
std::string failed(const char* templ, SftpConn& s) {
  if (s.clock && s.clock->expired()) return fmt::format(fmt::runtime(templ), kRequestTimedOut);
  return fmt::format(fmt::runtime(templ), sftp_error(s));
}

// In the words libssh uses for a status of its own requests.
std::string failed(const char* templ, SftpConn&, const wire::Status& status) {
  std::string message = "SFTP server: " + text::repair_utf8(status.message);
  std::string name = status_name(static_cast<int>(status.code));
  // Adds the code's name unless the text has it: "Denied" with the permission code becomes "SFTP
  // server: Denied (permission denied)".
  if (!name.empty() && message.find(name) == std::string::npos) message = fmt::format("{} ({})", message, name);
  return fmt::format(fmt::runtime(templ), message);
}

// For failures of the channel itself, so no SFTP status is consulted, only the SSH session's error
// text.
std::string channel_failed(const char* templ, SftpConn& s) {
  if (s.clock && s.clock->expired()) return fmt::format(fmt::runtime(templ), kRequestTimedOut);
  std::string message = text::repair_utf8(ssh_get_error(s.conn->session.get()));
  return fmt::format(fmt::runtime(templ), message.empty() ? "connection lost" : message);
}

// Reads the replies still owed, so that a later request does not meet them in place of its own.
// They are matched by id, so order does not matter: with 7 and 8 owed, 8 may come first, while a 9
// ends the session.
void Turn::collect_owed() {
  if (s_.owed.empty() || !usable()) return;
  wire::Reply reply;
  while (!s_.owed.empty()) {
    bool malformed = false;
    arm();
    const bool got = wire::receive(s_.sftp.get(), reply, malformed);
    rest();
    auto it = got ? std::find(s_.owed.begin(), s_.owed.end(), reply.id) : s_.owed.end();
    if (it == s_.owed.end()) {
      // The channel failed, or answers what nobody asked: nothing more can be asked of this session.
      if (s_.clock) s_.clock->end_now();
      s_.owed.clear();
      return;
    }
    s_.owed.erase(it);
  }
}

std::string os_failed(const char* templ, int err) { return fmt::format(fmt::runtime(templ), std::strerror(err)); }

std::string sftp_error(SftpConn& s) {
  std::string message = text::repair_utf8(ssh_get_error(s.conn->session.get()));
  int code = sftp_get_error(s.sftp.get());
  std::string name = status_name(code);
  // SSH_FX_OK means the SFTP layer reported nothing, so the SSH text stands alone.
  if (code != SSH_FX_OK && !name.empty() && message.find(name) == std::string::npos)
    message = message.empty() ? name : fmt::format("{} ({})", message, name);
  return message;
}

namespace {

// The entry as the page reads it: the raw name only where the shown one had to be repaired.
struct ListedFile {
  std::string name;
  std::optional<std::string> name_raw;  // the name's bytes in hex
  bool is_dir = false;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  std::uint32_t permissions = 0;
};

const auto& listed_fields() {
  static const auto fields = std::tuple{
      record::required("name", &ListedFile::name),     record::left_out_when_empty("nameRaw", &ListedFile::name_raw),
      record::required("is_dir", &ListedFile::is_dir), record::required("size", &ListedFile::size),
      record::required("mtime", &ListedFile::mtime),   record::required("permissions", &ListedFile::permissions)};
  return fields;
}

}  // namespace

json to_json(const FileEntry& entry) {
  std::optional<std::string> raw;
  if (!text::is_utf8(entry.name_bytes)) raw = text::to_hex(entry.name_bytes);
  // Filled by position: size and mtime have the same type in ListedFile, so swapping their
  // declarations would still compile and exchange the values.
  return record::write(ListedFile{entry.name, std::move(raw), entry.is_dir, entry.size, entry.mtime, entry.permissions},
                       listed_fields());
}

std::expected<std::shared_ptr<SftpConn>, std::string> open_sftp(std::unique_ptr<ssh::Connection> conn) {
  // Stays valid after conn is moved below, since only the pointer moves, not the Connection that
  // holds the mutex. On an early return the locals go before the conn parameter, so the channel is
  // freed while its SSH session still exists.
  std::lock_guard lock(conn->mutex);
  ssh_session session = conn->session.get();
  ssh::ChannelPtr channel(ssh_channel_new(session));
  if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK)
    return std::unexpected(fmt::format("Kanal açılamadı: {}", ssh::last_error(session)));
  if (ssh_channel_request_subsystem(channel.get(), "sftp") != SSH_OK)
    return std::unexpected(fmt::format("SFTP subsystem hatası: {}", ssh::last_error(session)));
  SftpPtr sftp(sftp_new_channel(session, channel.get()));
  if (!sftp) return std::unexpected(fmt::format("SFTP başlatılamadı: {}", ssh::last_error(session)));
  channel.release();  // the SFTP session owns it now
  auto clock = std::make_unique<RequestClock>(ssh_get_fd(session));
  auto out = std::make_shared<SftpConn>();
  // Bounds the handshake by the new SftpConn's default limit; the pool sets the session's limit
  // when it leases the connection.
  clock->start(out->request_limit);
  const bool started = sftp_init(sftp.get()) == SSH_OK;
  clock->stop();
  if (!started)
    return std::unexpected(
        fmt::format("SFTP başlatılamadı: {}", clock->expired() ? kRequestTimedOut : ssh::last_error(session)));
  out->sftp = std::move(sftp);
  out->clock = std::move(clock);
  out->conn = std::move(conn);
  return out;
}

std::expected<std::string, std::string> realpath(SftpConn& s, const std::string& path) {
  Turn turn(s);
  if (!turn.usable()) return std::unexpected(failed("Yol çözülemedi: {}", s));
  turn.arm();
  char* resolved = sftp_canonicalize_path(s.sftp.get(), path.c_str());
  if (!resolved) return std::unexpected(failed("Yol çözülemedi: {}", s));
  std::string out = text::repair_utf8(resolved);
  ssh_string_free_char(resolved);
  return out;
}

// Collects one vector per server reply and joins them with the latest reply first: replies [a, b]
// and then [c] give c, a, b.
std::expected<std::vector<FileEntry>, std::string> list(SftpConn& s, const std::string& path) {
  Turn turn(s);
  if (!turn.usable()) return std::unexpected(failed("Listelenemedi: {}", s));
  turn.arm();
  sftp_dir dir = sftp_opendir(s.sftp.get(), path.c_str());
  if (!dir) return std::unexpected(failed("Listelenemedi: {}", s));
  std::deque<std::vector<FileEntry>> replies;  // the latest reply first
  for (;;) {
    // libssh fetches a new READDIR reply whenever the entries of the last one are used up.
    if (dir->buffer == nullptr) replies.emplace_front();
    turn.arm();
    sftp_attributes attrs = sftp_readdir(s.sftp.get(), dir);
    // Null means either the end of the folder or a failure; sftp_dir_eof below tells them apart.
    if (!attrs) break;
    std::string name = attrs->name ? attrs->name : "";
    if (name != "." && name != "..") replies.front().push_back(entry_of(attrs));
    sftp_attributes_free(attrs);
  }
  if (!sftp_dir_eof(dir)) {
    // Built before the close, whose own request could overwrite the error being reported.
    std::string error = failed("Listelenemedi: {}", s);
    sftp_closedir(dir);
    return std::unexpected(error);
  }
  turn.arm();
  // A failed close discards the whole listing, even though all entries have arrived.
  if (sftp_closedir(dir) != SSH_OK) return std::unexpected(failed("Listelenemedi: {}", s));
  std::vector<FileEntry> out;
  for (auto& reply : replies) std::move(reply.begin(), reply.end(), std::back_inserter(out));
  return out;
}

std::expected<void, std::string> mkdir(SftpConn& s, const std::string& path) {
  Turn turn(s);
  if (!turn.usable()) return std::unexpected(failed("Klasör oluşturulamadı: {}", s));
  turn.arm();
  // 0777 is what OpenSSH's server takes when no mode is sent; its umask decides.
  if (sftp_mkdir(s.sftp.get(), path.c_str(), 0777) != SSH_OK)
    return std::unexpected(failed("Klasör oluşturulamadı: {}", s));
  return {};
}

std::expected<void, std::string> remove(SftpConn& s, const std::string& path, bool is_dir) {
  Turn turn(s);
  if (!turn.usable()) return std::unexpected(failed("Silinemedi: {}", s));
  turn.arm();
  // SFTP has separate requests for folders and files, so the caller must know which it is. Neither
  // is recursive: a folder's contents have to be removed first.
  int rc = is_dir ? sftp_rmdir(s.sftp.get(), path.c_str()) : sftp_unlink(s.sftp.get(), path.c_str());
  if (rc != SSH_OK) return std::unexpected(failed("Silinemedi: {}", s));
  return {};
}

// Both paths go to the server as given; whether an existing target is replaced is not decided
// here.
std::expected<void, std::string> rename(SftpConn& s, const std::string& from, const std::string& to) {
  Turn turn(s);
  if (!turn.usable()) return std::unexpected(failed("Yeniden adlandırılamadı: {}", s));
  turn.arm();
  if (sftp_rename(s.sftp.get(), from.c_str(), to.c_str()) != SSH_OK)
    return std::unexpected(failed("Yeniden adlandırılamadı: {}", s));
  return {};
}

}  // namespace ostrel::sftp
