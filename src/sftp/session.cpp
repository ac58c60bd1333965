#include "sftp/session.h"

#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::sftp {

namespace {

// Sizes of the transfer requests: reads are pipelined in 32 KiB requests; writes stay well below the
// 256 KiB message limit of OpenSSH's server, which drops the channel on a larger one.
constexpr std::uint32_t kReadRequest = 32 * 1024;
constexpr std::size_t kReadsInFlight = 32;
constexpr std::size_t kWriteRequest = 128 * 1024;

struct FileCloser {
  void operator()(sftp_file f) const { sftp_close(f); }
};
using FilePtr = std::unique_ptr<std::remove_pointer_t<sftp_file>, FileCloser>;

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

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

std::string failed(const char* templ, SftpConn& s) {
  if (s.clock && s.clock->expired()) return fmt::format(fmt::runtime(templ), kRequestTimedOut);
  return fmt::format(fmt::runtime(templ), sftp_error(s));
}

// One operation's hold of the session: its lock, and the clock of the answer it awaits. `usable` says
// whether the session can still answer; `arm` starts the limit of the next answer.
class Turn {
 public:
  explicit Turn(SftpConn& s) : s_(s), lock_(s.conn->mutex) {}
  ~Turn() {
    if (s_.clock) s_.clock->stop();
  }
  bool usable() const { return !s_.clock || !s_.clock->expired(); }
  void arm() {
    if (s_.clock) s_.clock->start(s_.request_limit);
  }
  // The answer came; local work follows, which the limit does not bound.
  void rest() {
    if (s_.clock) s_.clock->stop();
  }

 private:
  SftpConn& s_;
  std::lock_guard<std::mutex> lock_;
};

std::string os_failed(const char* templ, int err) { return fmt::format(fmt::runtime(templ), std::strerror(err)); }

bool write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

FileEntry entry_of(sftp_attributes a) {
  FileEntry e;
  e.name_bytes = a->name ? a->name : "";
  e.name = text::repair_utf8(e.name_bytes);
  if (a->flags & SSH_FILEXFER_ATTR_PERMISSIONS) {
    e.permissions = a->permissions;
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

RequestClock::RequestClock(int socket) : socket_(socket), thread_([this] { watch(); }) {}

RequestClock::~RequestClock() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void RequestClock::start(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + limit;
  }
  changed_.notify_all();
}

void RequestClock::stop() {
  std::lock_guard lock(mutex_);
  deadline_.reset();
}

bool RequestClock::expired() const {
  std::lock_guard lock(mutex_);
  return expired_;
}

void RequestClock::watch() {
  std::unique_lock lock(mutex_);
  while (!quit_ && !expired_) {
    if (!deadline_) {
      changed_.wait(lock);
      continue;
    }
    const auto due = *deadline_;
    if (changed_.wait_until(lock, due) == std::cv_status::timeout && deadline_ == due) {
      expired_ = true;
      ::shutdown(socket_, SHUT_RDWR);
    }
  }
}

std::string sftp_error(SftpConn& s) {
  std::string message = text::repair_utf8(ssh_get_error(s.conn->session.get()));
  int code = sftp_get_error(s.sftp.get());
  std::string name = status_name(code);
  if (code != SSH_FX_OK && !name.empty() && message.find(name) == std::string::npos)
    message = message.empty() ? name : fmt::format("{} ({})", message, name);
  return message;
}

json to_json(const FileEntry& entry) {
  json j = json::object();
  j["name"] = entry.name;
  if (!text::is_utf8(entry.name_bytes)) j["nameRaw"] = text::to_hex(entry.name_bytes);
  j["is_dir"] = entry.is_dir;
  j["size"] = entry.size;
  j["mtime"] = entry.mtime;
  j["permissions"] = entry.permissions;
  return j;
}

std::expected<std::shared_ptr<SftpConn>, std::string> open_sftp(std::unique_ptr<ssh::Connection> conn) {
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
    if (!attrs) break;
    std::string name = attrs->name ? attrs->name : "";
    if (name != "." && name != "..") replies.front().push_back(entry_of(attrs));
    sftp_attributes_free(attrs);
  }
  if (!sftp_dir_eof(dir)) {
    std::string error = failed("Listelenemedi: {}", s);
    sftp_closedir(dir);
    return std::unexpected(error);
  }
  turn.arm();
  if (sftp_closedir(dir) != SSH_OK) return std::unexpected(failed("Listelenemedi: {}", s));
  std::vector<FileEntry> out;
  for (auto& reply : replies) std::move(reply.begin(), reply.end(), std::back_inserter(out));
  return out;
}

std::expected<void, std::string> download(SftpConn& s, const std::string& remote, const std::filesystem::path& local) {
  // libssh waits for an answer by reading the next packet before it looks at the answers already queued,
  // so a request in flight must never meet another thread's: the transfer owns the session throughout.
  Turn turn(s);
  if (!turn.usable()) return std::unexpected(failed("Dosya açılamadı: {}", s));
  turn.arm();
  FilePtr file(sftp_open(s.sftp.get(), remote.c_str(), O_RDONLY, 0));
  if (!file) return std::unexpected(failed("Dosya açılamadı: {}", s));
  std::string temp = (local.parent_path() / (local.filename().string() + ".zemlor-tmp-XXXXXX")).string();
  if (local.parent_path().empty()) temp = local.filename().string() + ".zemlor-tmp-XXXXXX";
  FdCloser out{::mkstemp(temp.data())};
  if (out.fd < 0) { return std::unexpected(os_failed("Diske yazılamadı: {}", errno)); }
  ::fchmod(
      out.fd, 0666 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(text));
  };

  // Requests in flight, each with the offset it reads from; answers come back in order.
  struct Request {
    std::uint32_t id;
    std::uint64_t offset;
  };
  std::deque<Request> in_flight;
  std::uint64_t next_offset = 0;
  bool eof = false;
  std::vector<char> buffer(kReadRequest);
  std::string read_error;
  auto issue = [&]() -> bool {
    int id = sftp_async_read_begin(file.get(), kReadRequest);
    if (id < 0) return false;
    in_flight.push_back({static_cast<std::uint32_t>(id), next_offset});
    next_offset += kReadRequest;
    return true;
  };
  while (!eof || !in_flight.empty()) {
    while (!eof && in_flight.size() < kReadsInFlight)
      if (!issue()) {
        read_error = failed("Okuma hatası: {}", s);
        eof = true;
      }
    if (in_flight.empty()) break;
    Request req = in_flight.front();
    in_flight.pop_front();
    turn.arm();
    int n = sftp_async_read(file.get(), buffer.data(), kReadRequest, req.id);
    turn.rest();
    if (n < 0 && read_error.empty()) read_error = failed("Okuma hatası: {}", s);
    if (n < 0) {
      eof = true;  // collect the answers still in flight, then fail
      continue;
    }
    if (eof) continue;  // answers after the end or after a short read are not used
    if (n > 0 && !write_all(out.fd, buffer.data(), static_cast<std::size_t>(n)))
      return fail(os_failed("Diske yazılamadı: {}", errno));
    if (n == 0) {
      eof = true;
    } else if (static_cast<std::uint32_t>(n) < kReadRequest) {
      // A short answer before the end: drop the answers in flight and go on from where it ended.
      for (const auto& r : in_flight) sftp_async_read(file.get(), buffer.data(), kReadRequest, r.id);
      in_flight.clear();
      next_offset = req.offset + static_cast<std::uint64_t>(n);
      sftp_seek64(file.get(), next_offset);
    }
  }
  if (!read_error.empty()) return fail(read_error);
  if (::fsync(out.fd) != 0) return fail(os_failed("Diske yazılamadı: {}", errno));
  int fd = std::exchange(out.fd, -1);
  if (::close(fd) != 0) return fail(os_failed("Diske yazılamadı: {}", errno));
  if (::rename(temp.c_str(), local.c_str()) != 0) return fail(os_failed("Diske yazılamadı: {}", errno));
  return {};
}

std::expected<void, std::string> upload(SftpConn& s, const std::filesystem::path& local, const std::string& remote) {
  FdCloser in{::open(local.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::unexpected(os_failed("Yerel dosya okunamadı: {}", errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return std::unexpected(os_failed("Yerel dosya okunamadı: {}", errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_failed("Yerel dosya okunamadı: {}", EISDIR));

  Turn turn(s);
  if (!turn.usable()) return std::unexpected(failed("Dosya oluşturulamadı: {}", s));
  turn.arm();
  // 0666 is what OpenSSH's server takes when no mode is sent: its umask decides, and an existing file
  // keeps its mode.
  sftp_file raw = sftp_open(s.sftp.get(), remote.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!raw) return std::unexpected(failed("Dosya oluşturulamadı: {}", s));
  FilePtr file(raw);
  // What was written of a file that failed (a full disk, a quota) is not the user's file: it goes, so
  // that no partial file stands under the target's name. The text is the first failure's.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    turn.arm();
    if (file) sftp_close(file.release());  // on a session that timed out, this fails at once
    if (!turn.usable()) return std::unexpected(std::move(text));
    turn.arm();
    sftp_unlink(s.sftp.get(), remote.c_str());
    return std::unexpected(std::move(text));
  };

  std::vector<char> buffer(kWriteRequest);
  for (;;) {
    ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_failed("Yerel dosya okunamadı: {}", errno));
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      turn.arm();
      ssize_t w = sftp_write(file.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      turn.rest();
      if (w <= 0) return fail(failed("Yazma hatası: {}", s));
      done += w;
    }
  }

  turn.arm();
  if (sftp_extension_supported(s.sftp.get(), "fsync@openssh.com", "1") && sftp_fsync(file.get()) != SSH_OK)
    return fail(failed("Flush hatası: {}", s));
  // The server reports a failed close (a full disk, a lost connection) that nothing else shows.
  turn.arm();
  if (sftp_close(file.release()) != SSH_NO_ERROR) return fail(failed("Flush hatası: {}", s));
  return {};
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
  int rc = is_dir ? sftp_rmdir(s.sftp.get(), path.c_str()) : sftp_unlink(s.sftp.get(), path.c_str());
  if (rc != SSH_OK) return std::unexpected(failed("Silinemedi: {}", s));
  return {};
}

std::expected<void, std::string> rename(SftpConn& s, const std::string& from, const std::string& to) {
  Turn turn(s);
  if (!turn.usable()) return std::unexpected(failed("Yeniden adlandırılamadı: {}", s));
  turn.arm();
  if (sftp_rename(s.sftp.get(), from.c_str(), to.c_str()) != SSH_OK)
    return std::unexpected(failed("Yeniden adlandırılamadı: {}", s));
  return {};
}

}  // namespace ostrel::sftp
