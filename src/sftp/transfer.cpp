#include "sftp/transfer.h"

#include "platform/fd.h"
#include "platform/held_folder.h"
#include "sftp/turn.h"
#include "sftp/wire.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ostrel::sftp {

namespace {

// Request sizes, and how many requests a transfer keeps in flight: 2 MiB each way, the window OpenSSH's
// server gives a channel (16 × 128 KiB ran ahead of 32 × 64 KiB and 64 × 32 KiB over loopback). Both stay
// well below the 256 KiB message limit of OpenSSH's server, which drops the channel on a larger one.
constexpr std::uint32_t kReadRequest = 128 * 1024;
constexpr std::size_t kReadsInFlight = 16;
constexpr std::size_t kWriteRequest = 128 * 1024;
constexpr std::size_t kWritesInFlight = 16;
// A download hands what it wrote to the disk's write-back every so many bytes, so that the commit at its
// end does not wait for the whole file.
constexpr std::uint64_t kWriteBackEvery = 8 * 1024 * 1024;

constexpr std::uint32_t kTypeMask = 0170000, kRegular = 0100000, kLink = 0120000;

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool pwrite_all(int fd, const char* data, std::size_t len, std::uint64_t offset) {
  while (len > 0) {
    ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// A name beside `path` that nothing else uses: the file's own name (cut to leave room within the 255
// bytes a name may have) and a random suffix.
std::string temp_beside(const std::string& path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::string suffix = ".zemlor-tmp-";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int i = 0; i < 8; ++i) suffix += kLetters[pick(random)];
  const auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() + suffix.size() > 255) name.resize(255 - suffix.size());
  return dir + name + suffix;
}

// A new local file in the held folder, made as any new file is (0666 less the umask, which another thread
// may be using meanwhile: it is never changed here), under a name no other entry has, never through a
// link; its name goes to `temp`.
std::expected<UniqueFd, int> create_beside(const held::Folder& folder, const std::string& name, std::string& temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = temp_beside(name);
    UniqueFd fd(::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return fd;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// The user's text for a local file that cannot be written or read: the system's reason, or for an
// entry that is a link, a folder, a device or another user's file, that it is none of the user's files.
std::string local_failed(const char* templ, const std::filesystem::path& local, int err) {
  if (err == held::kNotOwnRegularFile) return fmt::format(fmt::runtime(templ), held::not_own_file_text(local.string()));
  return os_failed(templ, err);
}

// A local file's bytes, read a request's worth at a time.
class FileSource final : public UploadSource {
 public:
  explicit FileSource(int fd) : fd_(fd), buffer_(kWriteRequest) {}
  std::expected<std::string_view, std::string> next(std::size_t most) override {
    if (buffer_.size() < most) buffer_.resize(most);
    for (;;) {
      ssize_t n = ::read(fd_, buffer_.data(), most);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(os_failed("Yerel dosya okunamadı: {}", errno));
      return std::string_view(buffer_.data(), static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::vector<char> buffer_;
};

// One transfer's requests on its session: sent, and their answers read as they come, in any order.
// Failures are told in the words of `templ_`; a failure of the channel or an answer out of step ends the
// exchange (`broken`), and an answer out of step ends the session too.
class Exchange {
 public:
  Exchange(SftpConn& s, Turn& turn) : s_(s), turn_(turn), sftp_(s.sftp.get()) {}

  std::uint32_t id() { return wire::next_id(sftp_); }
  Turn& turn() { return turn_; }
  bool broken() const { return broken_; }
  const std::string& why() const { return why_; }

  // Sends the request; false once the exchange is broken.
  bool send(wire::Request& request, const char* templ) {
    if (broken_) return false;
    turn_.arm();
    const bool sent = wire::send(sftp_, request.packet());
    turn_.rest();
    if (!sent) fail(channel_failed(templ, s_));
    return sent;
  }

  // The next answer; nothing once the exchange is broken.
  const wire::Reply* next(const char* templ) {
    if (broken_) return nullptr;
    bool malformed = false;
    turn_.arm();
    const bool got = wire::receive(sftp_, reply_, malformed);
    turn_.rest();
    if (got) return &reply_;
    if (malformed) return out_of_step(templ), nullptr;
    fail(channel_failed(templ, s_));
    return nullptr;
  }

  // The answer to exactly this request; nothing when another came or the exchange broke.
  const wire::Reply* answer(std::uint32_t id, const char* templ) {
    const wire::Reply* reply = next(templ);
    if (reply && reply->id != id) return out_of_step(templ), nullptr;
    return reply;
  }

  // The server's answers do not fit the requests: nothing more can be asked of this session.
  void out_of_step(const char* templ) {
    if (s_.clock) s_.clock->end_now();
    fail(fmt::format(fmt::runtime(templ), "the server's answers are out of step"));
  }

  // A STATUS answer's failure in the words of `templ`, or empty when it is OK; a malformed one is out of
  // step.
  std::string status_failure(const wire::Reply& reply, const char* templ) {
    auto status = wire::status_of(reply);
    if (!status) {
      out_of_step(templ);
      return why_;
    }
    return status->code == SSH_FX_OK ? std::string() : failed(templ, s_, *status);
  }

  // Sends the request and awaits its STATUS answer: empty when OK, else the failure's text.
  std::string status_request(wire::Request& request, const char* templ) {
    if (!send(request, templ)) return why_;
    const wire::Reply* reply = answer(request.id(), templ);
    if (!reply) return why_;
    return status_failure(*reply, templ);
  }

  // Closes a remote handle and waits for the answer: empty when the server closed it.
  std::string close(const std::string& handle, const char* templ) {
    wire::Request request(wire::kClose, id(), handle.size() + 8);
    request.str(handle);
    return status_request(request, templ);
  }

  // Closes a remote handle without waiting: the session's next operation collects the answer.
  void close_later(const std::string& handle) {
    wire::Request request(wire::kClose, id(), handle.size() + 8);
    request.str(handle);
    if (send(request, "{}")) s_.owed.push_back(request.id());
  }

  // Removes a remote file, for a temporary file left by a failure; the outcome does not change the
  // failure's text.
  void remove(const std::string& path) {
    if (broken_ || !turn_.usable()) return;
    wire::Request request(wire::kRemove, id(), path.size() + 8);
    request.str(path);
    status_request(request, "{}");
  }

 private:
  void fail(std::string text) {
    broken_ = true;
    if (why_.empty()) why_ = std::move(text);
  }

  SftpConn& s_;
  Turn& turn_;
  sftp_session sftp_;
  wire::Reply reply_;
  bool broken_ = false;
  std::string why_;
};

// Where an upload goes.
struct Target {
  std::string path;                   // the file to replace or make
  bool existed = false;               // whether something was there
  std::optional<std::uint32_t> mode;  // its permission bits
  bool in_place = false;              // the target itself is written: no temporary file can stand for it
};

std::uint32_t type_of(const wire::Attributes& a) { return a.permissions ? *a.permissions & kTypeMask : kRegular; }

// The target as an LSTAT answer shows it. A link is followed to the file it names (where libssh's
// canonical path, OpenSSH's realpath, leads), so that the link stays and its file is replaced.
Target target_of(SftpConn& s, Turn& turn, const std::string& remote, std::optional<wire::Attributes> at_path) {
  Target t;
  t.path = remote;
  if (!at_path) return t;  // nothing there, or nothing the server tells: making the file will say
  std::uint32_t type = type_of(*at_path);
  if (type == kLink) {
    sftp_session sftp = s.sftp.get();
    turn.arm();
    char* resolved = sftp_canonicalize_path(sftp, remote.c_str());
    sftp_attributes real = nullptr;
    if (resolved) {
      t.path = resolved;
      ssh_string_free_char(resolved);
      turn.arm();
      real = sftp_lstat(sftp, t.path.c_str());
    }
    turn.rest();
    if (!real || (real->flags & SSH_FILEXFER_ATTR_PERMISSIONS && (real->permissions & kTypeMask) == kLink)) {
      // A link to nothing, or a server that does not follow links: written through, as it always was.
      if (real) sftp_attributes_free(real);
      t.path = remote;
      t.in_place = true;
      return t;
    }
    wire::Attributes a;
    if (real->flags & SSH_FILEXFER_ATTR_PERMISSIONS) a.permissions = real->permissions;
    sftp_attributes_free(real);
    at_path = a;
    type = type_of(a);
  }
  t.existed = true;
  if (type != kRegular) {
    t.in_place = true;  // a folder, a device, a pipe: the server decides what writing it means
    return t;
  }
  // The bits of access alone: writing a file in place always cost it its set-user and set-group bits.
  if (at_path->permissions) t.mode = *at_path->permissions & 0777;
  return t;
}

// Writes the source's bytes into the open remote file, commits it (the fsync extension, when the
// server offers it) and closes it. The writes go out kWritesInFlight at a time; the commit and the close
// follow the last write without waiting for its answer (the server handles a file's requests in order),
// so that a small file takes one round trip. With `mode`, the file's permission bits are set first,
// before any byte reaches it (a refusal is no failure: the file then keeps the bits it was made with,
// never more than the server's default). The handle is closed whatever the outcome, unless the channel
// failed. Failures: the source's own, `texts.write` for a write, `texts.commit` for the commit or the
// close (the server reports a failed close, a full disk or a lost connection, that nothing else shows).
std::expected<void, std::string> write_out(SftpConn& s, Exchange& x, const std::string& handle, UploadSource& source,
                                           std::optional<std::uint32_t> mode, const UploadTexts& texts) {
  const char* const write_text = texts.write;
  const char* const commit_text = texts.commit;
  struct Sent {
    std::uint32_t id;
    const char* templ;  // null: a failure does not count
  };
  std::vector<Sent> in_flight;
  std::string error;  // the first failure; the answers still in flight are read before it is told
  auto send = [&](wire::Request& request, const char* templ) {
    if (!x.send(request, templ ? templ : write_text)) return false;
    in_flight.push_back({request.id(), templ});
    return true;
  };
  if (mode) {
    wire::Request request(wire::kFsetstat, x.id());
    request.str(handle).attrs(*mode);
    if (!send(request, nullptr)) return std::unexpected(x.why());
  }
  std::uint64_t offset = 0;
  bool written = false, closing = false;
  for (;;) {
    while (!written && error.empty() && in_flight.size() < kWritesInFlight) {
      auto piece = source.next(kWriteRequest);
      if (!piece) {
        error = std::move(piece.error());
        break;
      }
      if (piece->empty()) {
        written = true;
        break;
      }
      wire::Request request(wire::kWrite, x.id(), handle.size() + 16 + piece->size());
      request.str(handle).u64(offset).str(*piece);
      if (!send(request, write_text)) return std::unexpected(x.why());
      offset += piece->size();
    }
    if (!closing && (written || !error.empty())) {
      // A failed file is not committed, only closed.
      closing = true;
      if (error.empty() && sftp_extension_supported(s.sftp.get(), "fsync@openssh.com", "1")) {
        wire::Request fsync(wire::kExtended, x.id(), handle.size() + 32);
        fsync.str("fsync@openssh.com").str(handle);
        if (!send(fsync, commit_text)) return std::unexpected(x.why());
      }
      wire::Request close(wire::kClose, x.id(), handle.size() + 8);
      close.str(handle);
      if (!send(close, commit_text)) return std::unexpected(x.why());
    }
    if (in_flight.empty()) break;
    const wire::Reply* reply = x.next(write_text);
    if (!reply) return std::unexpected(x.why());
    auto it = std::find_if(in_flight.begin(), in_flight.end(), [&](const Sent& r) { return r.id == reply->id; });
    if (it == in_flight.end()) {
      x.out_of_step(write_text);
      return std::unexpected(x.why());
    }
    const char* templ = it->templ;
    in_flight.erase(it);
    std::string failure = x.status_failure(*reply, templ ? templ : write_text);
    if (x.broken()) return std::unexpected(x.why());
    if (!failure.empty() && templ && error.empty()) error = std::move(failure);
  }
  if (!error.empty()) return std::unexpected(error);
  return {};
}

// Puts `from` in the place of `to`, replacing what is there. OpenSSH's plain rename refuses to replace
// a file; its posix-rename extension replaces it in one step. A server without it gets the old file
// moved aside first, and back when the new one cannot take its place.
std::expected<void, std::string> replace(SftpConn& s, Exchange& x, const std::string& from, const std::string& to,
                                         bool target_existed, const UploadTexts& texts) {
  const char* const create_text = texts.create;
  sftp_session sftp = s.sftp.get();
  if (sftp_extension_supported(sftp, "posix-rename@openssh.com", "1")) {
    wire::Request request(wire::kExtended, x.id(), from.size() + to.size() + 40);
    request.str("posix-rename@openssh.com").str(from).str(to);
    std::string failure = x.status_request(request, create_text);
    if (!failure.empty()) return std::unexpected(failure);
    return {};
  }
  Turn& turn = x.turn();
  turn.arm();
  if (!target_existed) {
    if (sftp_rename(sftp, from.c_str(), to.c_str()) != SSH_OK) return std::unexpected(failed(create_text, s));
    return {};
  }
  const std::string aside = temp_beside(to);
  if (sftp_rename(sftp, to.c_str(), aside.c_str()) != SSH_OK) return std::unexpected(failed(create_text, s));
  turn.arm();
  if (sftp_rename(sftp, from.c_str(), to.c_str()) != SSH_OK) {
    std::string text = failed(create_text, s);
    turn.arm();
    sftp_rename(sftp, aside.c_str(), to.c_str());
    return std::unexpected(text);
  }
  turn.arm();
  sftp_unlink(sftp, aside.c_str());
  return {};
}

// Opens a remote file: its handle, or the failure's text; `refused` gets the server's answer when it
// refused.
std::expected<std::string, std::string> open_remote(Exchange& x, const std::string& path, std::uint32_t flags,
                                                    const char* templ, std::optional<wire::Status>* refused = nullptr) {
  wire::Request request(wire::kOpen, x.id(), path.size() + 16);
  request.str(path).u32(flags).attrs(std::nullopt);
  if (!x.send(request, templ)) return std::unexpected(x.why());
  const wire::Reply* reply = x.answer(request.id(), templ);
  if (!reply) return std::unexpected(x.why());
  if (auto handle = wire::handle_of(*reply)) return std::string(*handle);
  if (refused) *refused = wire::status_of(*reply);
  return std::unexpected(x.status_failure(*reply, templ));
}

// The upload that writes the target itself: emptied when opened, and removed after a failure only when
// the upload made it.
std::expected<void, std::string> upload_in_place(SftpConn& s, Exchange& x, UploadSource& source, const Target& target,
                                                 const UploadTexts& texts) {
  // With no mode sent, OpenSSH's server makes a new file 0666 less its umask; an existing file keeps its
  // mode.
  auto handle = open_remote(x, target.path, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC, texts.create);
  if (!handle) return std::unexpected(handle.error());
  auto done = write_out(s, x, *handle, source, std::nullopt, texts);
  if (!done && !target.existed) x.remove(target.path);
  return done;
}

}  // namespace

std::expected<void, std::string> upload(SftpConn& s, UploadSource& source, const std::string& remote,
                                        const UploadTexts& texts) {
  const char* const create_text = texts.create;
  Turn turn(s);
  if (!turn.usable()) return std::unexpected(failed(create_text, s));
  Exchange x(s, turn);
  // In one round trip: what stands at the target, and a new file beside it, made with the server's
  // default mode and given the target's own before any byte reaches it.
  std::string temp = temp_beside(remote);
  wire::Request lstat(wire::kLstat, x.id(), remote.size() + 8);
  lstat.str(remote);
  wire::Request open(wire::kOpen, x.id(), temp.size() + 16);
  open.str(temp).u32(SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_EXCL).attrs(std::nullopt);
  if (!x.send(lstat, create_text) || !x.send(open, create_text)) return std::unexpected(x.why());
  std::optional<wire::Attributes> at_target;
  std::optional<std::string> handle;
  std::optional<wire::Status> refused;  // the server's answer when it made no temporary file
  for (int answers = 2; answers > 0; --answers) {
    const wire::Reply* reply = x.next(create_text);
    if (!reply) return std::unexpected(x.why());
    if (reply->id == lstat.id()) {
      at_target = wire::attributes_of(*reply);  // nothing for a failure: there is no file to keep
    } else if (reply->id == open.id()) {
      if (auto h = wire::handle_of(*reply)) handle = std::string(*h);
      else if (!(refused = wire::status_of(*reply))) x.out_of_step(create_text);
    } else {
      x.out_of_step(create_text);
    }
    if (x.broken()) return std::unexpected(x.why());
  }

  const Target target = target_of(s, turn, remote, at_target);
  if (!turn.usable()) return std::unexpected(failed(create_text, s));
  if (handle && (target.in_place || target.path != remote)) {
    // The temporary file stands beside the link, not the file it names, or cannot stand in for the
    // target at all.
    x.close(*handle, create_text);
    x.remove(temp);
    handle.reset();
    if (x.broken()) return std::unexpected(x.why());
  }
  if (!target.in_place && target.path != remote) {
    temp = temp_beside(target.path);
    auto reopened = open_remote(x, temp, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_EXCL, create_text, &refused);
    if (reopened) handle = std::move(*reopened);
    else if (x.broken()) return std::unexpected(x.why());
  }
  if (!handle) {
    // Where the folder lets the user make no file of their own, the target itself is written, as it
    // always was. Any other refusal (a full disk, a quota) must not cost the file that is there.
    const bool denied = refused && refused->code == SSH_FX_PERMISSION_DENIED;
    if (target.existed && !target.in_place && !denied && refused)
      return std::unexpected(failed(create_text, s, *refused));
    return upload_in_place(s, x, source, target, texts);
  }

  auto done = write_out(s, x, *handle, source, target.existed ? target.mode : std::nullopt, texts);
  if (done) done = replace(s, x, temp, target.path, target.existed, texts);
  if (!done) x.remove(temp);
  return done;
}

std::expected<void, std::string> upload(SftpConn& s, const std::filesystem::path& local, const std::string& remote) {
  constexpr const char* kReadText = "Yerel dosya okunamadı: {}";
  // The entry the user chose, in its folder as they reach it: never a link planted in its place. (A
  // pipe is read as the stream it is.)
  const auto absolute = std::filesystem::absolute(local);
  auto folder = held::Folder::open_chosen(absolute.parent_path(), held::Make::No);
  if (!folder) return std::unexpected(os_failed(kReadText, folder.error()));
  const std::string name = absolute.filename().string();
  if (!held::is_plain_name(name)) return std::unexpected(os_failed(kReadText, EISDIR));
  UniqueFd in(::openat(folder->fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return std::unexpected(os_failed(kReadText, errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(os_failed(kReadText, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_failed(kReadText, EISDIR));
  FileSource source(in.get());
  return upload(s, source, remote);
}

std::expected<void, std::string> download(SftpConn& s, const std::string& remote, const std::filesystem::path& local,
                                          const TransferStop* stop) {
  auto stopped = [&] { return stop && stop->stopped(); };
  if (stopped()) return std::unexpected(kTransferStopped);
  constexpr const char* kOpenTemplate = "Dosya açılamadı: {}";
  constexpr const char* kReadTemplate = "Okuma hatası: {}";
  Turn turn(s);
  if (!turn.usable()) return std::unexpected(failed(kOpenTemplate, s));
  Exchange x(s, turn);
  // In one round trip: the file's size, which says how many reads it takes, and the open file.
  wire::Request stat(wire::kStat, x.id(), remote.size() + 8);
  stat.str(remote);
  wire::Request open(wire::kOpen, x.id(), remote.size() + 16);
  open.str(remote).u32(SSH_FXF_READ).attrs(std::nullopt);
  if (!x.send(stat, kOpenTemplate) || !x.send(open, kOpenTemplate))
    return std::unexpected(stopped() ? kTransferStopped : x.why());
  // The size the file had, while reads still count on it.
  bool sized = false;
  std::uint64_t size = 0;
  std::optional<std::string> handle;
  std::string open_failure;
  for (int answers = 2; answers > 0; --answers) {
    const wire::Reply* reply = x.next(kOpenTemplate);
    if (!reply) return std::unexpected(stopped() ? kTransferStopped : x.why());
    if (reply->id == stat.id()) {
      if (auto a = wire::attributes_of(*reply); a && a->size) {
        sized = true;
        size = *a->size;
      }
    } else if (reply->id == open.id()) {
      if (auto h = wire::handle_of(*reply)) handle = std::string(*h);
      else open_failure = x.status_failure(*reply, kOpenTemplate);
    } else {
      x.out_of_step(kOpenTemplate);
    }
    if (x.broken()) return std::unexpected(stopped() ? kTransferStopped : x.why());
  }
  if (!handle) return std::unexpected(open_failure);

  // Everything local happens in the held target folder: the temporary file is made there, renamed into
  // place there and removed from there, so a folder above swapped for a link meanwhile leads nowhere.
  constexpr const char* kWriteText = "Diske yazılamadı: {}";
  const auto absolute = std::filesystem::absolute(local);
  const std::string name = absolute.filename().string();
  auto folder = held::Folder::open_chosen(absolute.parent_path(), held::Make::No);
  if (!folder || !held::is_plain_name(name)) {
    x.close_later(*handle);
    return std::unexpected(os_failed(kWriteText, folder ? EISDIR : folder.error()));
  }
  std::string temp;
  auto created = create_beside(*folder, name, temp);
  if (!created) {
    x.close_later(*handle);
    return std::unexpected(os_failed(kWriteText, created.error()));
  }
  FdCloser out{created->release()};
  bool closed = false;
  auto close_remote = [&] {
    if (!closed && !x.broken()) x.close_later(*handle);
    closed = true;
  };
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    close_remote();
    ::unlinkat(folder->fd(), temp.c_str(), 0);
    return std::unexpected(stopped() ? std::string(kTransferStopped) : std::move(text));
  };

  // Reads in flight by id, each with the range it asks for. Reads go out in order up to the size the
  // file had, and one more at that size, which finds the end; a file that grew meanwhile is read on. A
  // short answer (a file that shrank, or a server that answers less) is asked again for the rest; the
  // first end found is where the file ends, and every byte before it must have come.
  struct Range {
    std::uint64_t offset;
    std::uint32_t length;
  };
  std::map<std::uint32_t, Range> in_flight;
  std::vector<Range> again;  // the rest of short answers, to ask for
  std::uint64_t next_offset = 0;
  std::optional<std::uint64_t> end;            // the first offset that answered end of file
  std::map<std::uint64_t, std::uint64_t> got;  // what came, as merged ranges start → end
  std::uint64_t written = 0, handed_to_disk = 0;
  std::string error;
  auto issue = [&](Range r) {
    wire::Request request(wire::kRead, x.id(), handle->size() + 20);
    request.str(*handle).u64(r.offset).u32(r.length);
    if (!x.send(request, kReadTemplate)) return false;
    in_flight.emplace(request.id(), r);
    return true;
  };
  auto record = [&](std::uint64_t from, std::uint64_t to) {
    auto it = got.upper_bound(from);
    if (it != got.begin() && std::prev(it)->second >= from) {
      --it;
      it->second = std::max(it->second, to);
    } else {
      it = got.emplace(from, to).first;
    }
    for (auto next = std::next(it); next != got.end() && next->first <= it->second; next = got.erase(next))
      it->second = std::max(it->second, next->second);
  };
  for (;;) {
    while (error.empty() && !stopped() && in_flight.size() < kReadsInFlight) {
      Range r{};
      if (!again.empty()) {
        r = again.back();
        again.pop_back();
        if (end && r.offset >= *end) continue;
      } else if (!end && (!sized || next_offset <= size)) {
        // Up to the size the file had, the last read ends there; the one at that size finds the end.
        std::uint64_t len = kReadRequest;
        if (sized && next_offset < size) len = std::min<std::uint64_t>(len, size - next_offset);
        r = {next_offset, static_cast<std::uint32_t>(len)};
        next_offset += len;
      } else {
        break;
      }
      if (!issue(r)) return fail(x.why());
    }
    if (in_flight.empty()) break;
    const wire::Reply* reply = x.next(kReadTemplate);
    if (!reply) return fail(x.why());
    auto it = in_flight.find(reply->id);
    if (it == in_flight.end()) {
      x.out_of_step(kReadTemplate);
      return fail(x.why());
    }
    const Range r = it->second;
    in_flight.erase(it);
    if (auto data = wire::data_of(*reply)) {
      if (data->size() > r.length) {
        x.out_of_step(kReadTemplate);
        return fail(x.why());
      }
      if (!data->empty() && !pwrite_all(out.fd, data->data(), data->size(), r.offset))
        return fail(os_failed(kWriteText, errno));
      record(r.offset, r.offset + data->size());
      written += data->size();
      if (data->size() < r.length)
        again.push_back({r.offset + data->size(), static_cast<std::uint32_t>(r.length - data->size())});
      // A file that grew past the size it had is read on, in whole requests.
      if (sized && r.offset == size && !data->empty()) sized = false;
      if (written - handed_to_disk >= kWriteBackEvery) {
        ::sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        handed_to_disk = written;
      }
      continue;
    }
    auto status = wire::status_of(*reply);
    if (!status) {
      x.out_of_step(kReadTemplate);
      return fail(x.why());
    }
    if (status->code == SSH_FX_EOF) {
      end = std::min(end.value_or(r.offset), r.offset);
    } else if (error.empty()) {
      error = failed(kReadTemplate, s, *status);  // the answers still in flight are read first
    }
  }
  if (stopped()) return fail(kTransferStopped);
  if (!error.empty()) return fail(error);
  const std::uint64_t length = end.value_or(0);
  if (length > 0 && (got.empty() || got.begin()->first != 0 || got.begin()->second < length))
    return fail(fmt::format(kReadTemplate, "the server left out part of the file"));
  close_remote();
  if (::ftruncate(out.fd, static_cast<off_t>(length)) != 0) return fail(os_failed(kWriteText, errno));
  if (::fsync(out.fd) != 0) return fail(os_failed(kWriteText, errno));
  int fd = std::exchange(out.fd, -1);
  if (::close(fd) != 0) return fail(os_failed(kWriteText, errno));
  if (stopped()) return fail(kTransferStopped);
  // What is there is written over only when it is the user's own file (or a link, which is replaced
  // itself): a pipe, a folder or another user's file in a shared folder stays.
  if (auto there = folder->look(name);
      there && !S_ISLNK(there->st_mode) && (!S_ISREG(there->st_mode) || there->st_uid != ::geteuid()))
    return fail(local_failed(kWriteText, local, held::kNotOwnRegularFile));
  if (::renameat(folder->fd(), temp.c_str(), folder->fd(), name.c_str()) != 0)
    return fail(os_failed(kWriteText, errno));
  return {};
}

}  // namespace ostrel::sftp
