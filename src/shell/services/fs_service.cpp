// fs|*: file access for the page below the user's home, downloads, documents and desktop folders (a
// whole-file read also below the data folder). Paths are judged after links are resolved, and writes go
// to the resolved file, so neither ".." nor a link can lead outside.

#include "platform/runtime.h"
#include "platform/text.h"
#include "shell/services/atomic_file.h"
#include "shell/services/base64.h"
#include "shell/services/base_dirs.h"
#include "shell/services/page_services.h"
#include "shell/services/scope.h"
#include "shell/web_app.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;

enum class Reach { Files, FilesAndData };

// An open file for writing; the descriptor is closed with the last owner.
struct OpenFile {
  explicit OpenFile(int f) : fd(f) {}
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
  std::mutex mutex;  // one write at a time
};

class FileAccess {
 public:
  explicit FileAccess(fs::path data_dir) : data_dir_(std::move(data_dir)) {}

  std::vector<fs::path> roots(Reach reach) const {
    std::vector<fs::path> r = {base_dirs::home(), base_dirs::download(), base_dirs::document(), base_dirs::desktop()};
    if (reach == Reach::FilesAndData) r.push_back(data_dir_);
    return r;
  }

  // The resolved path, or the refusal.
  std::expected<fs::path, std::string> resolve(const std::string& path, Reach reach = Reach::Files) const {
    auto roots_list = roots(reach);
    auto inside = scope::contained(path, roots_list);
    if (!inside) return std::unexpected(fmt::format("forbidden path: {}", path));
    return *inside;
  }

  // The entry itself (a link stays a link): its folder resolved, its own name kept.
  std::expected<fs::path, std::string> resolve_entry(const std::string& path) const {
    fs::path p = fs::path(path).lexically_normal();
    if (!p.has_filename()) p = p.parent_path();
    if (!p.is_absolute() || p == p.root_path()) return std::unexpected(fmt::format("forbidden path: {}", path));
    auto folder = resolve(p.parent_path().string());
    if (!folder) return std::unexpected(fmt::format("forbidden path: {}", path));
    auto entry = *folder / p.filename();
    auto roots_list = roots(Reach::Files);
    // The entry must itself lie inside (it is not a root's parent), without following it.
    for (const auto& root : roots_list) {
      std::error_code ec;
      auto base = fs::weakly_canonical(root, ec);
      if (ec) continue;
      auto rel = entry.lexically_relative(base);
      if (!rel.empty() && *rel.begin() != ".." && rel != ".") return entry;
    }
    return std::unexpected(fmt::format("forbidden path: {}", path));
  }

  std::uint32_t add(std::shared_ptr<OpenFile> file) {
    std::lock_guard lock(mutex_);
    auto rid = next_rid_++;
    files_.emplace(rid, std::move(file));
    return rid;
  }
  std::shared_ptr<OpenFile> find(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(rid);
    return it == files_.end() ? nullptr : it->second;
  }
  bool remove(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    return files_.erase(rid) > 0;
  }

 private:
  fs::path data_dir_;
  std::mutex mutex_;  // guards files_ and next_rid_
  std::map<std::uint32_t, std::shared_ptr<OpenFile>> files_;
  std::uint32_t next_rid_ = 1;
};

std::string os_error(const fs::path& path, int err) { return fmt::format("{}: {}", path.string(), std::strerror(err)); }
std::string os_error(const fs::path& path, const std::error_code& ec) { return fmt::format("{}: {}", path.string(), ec.message()); }

std::expected<std::string, std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(os_error(path, errno));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::unexpected(os_error(path, errno));
  return out.str();
}

// A file written by the page keeps the mode it had; a new one gets the usual 0644 less the umask.
std::expected<void, std::string> write_all(const fs::path& path, std::string_view bytes) {
  struct stat st {};
  fs::perms mode;
  if (::stat(path.c_str(), &st) == 0) {
    mode = static_cast<fs::perms>(st.st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = static_cast<fs::perms>(0644 & ~mask);
  }
  return write_file_atomically(path, bytes, mode);
}

std::expected<std::size_t, std::string> write_fd(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::string percent_decoded(const std::string& text) {
  g_autofree char* decoded = g_uri_unescape_string(text.c_str(), nullptr);
  return decoded ? std::string(decoded) : text;
}

using Access = std::shared_ptr<FileAccess>;

}  // namespace

void install_fs_service(WebApp& app) {
  auto& s = app.services();
  auto access = std::make_shared<FileAccess>(app.data_dir());

  s.add("fs|exists", [access](ServiceRequest request, ServiceReply reply) {
    auto path = request.arg<std::string>("path");
    if (!path) return reply(std::unexpected(path.error()));
    auto resolved = access->resolve(*path);
    if (!resolved) return reply(std::unexpected(resolved.error()));
    std::error_code ec;
    reply(json(fs::exists(*resolved, ec)));
  });

  s.add("fs|stat", [access](ServiceRequest request, ServiceReply reply) {
    auto path = request.arg<std::string>("path");
    if (!path) return reply(std::unexpected(path.error()));
    auto entry = access->resolve_entry(*path);
    auto resolved = access->resolve(*path);
    if (!entry || !resolved) return reply(std::unexpected(fmt::format("forbidden path: {}", *path)));
    struct stat link {}, target {};
    if (::lstat(entry->c_str(), &link) != 0) return reply(std::unexpected(os_error(*path, errno)));
    if (::stat(resolved->c_str(), &target) != 0) return reply(std::unexpected(os_error(*path, errno)));
    double mtime_ms = static_cast<double>(target.st_mtim.tv_sec) * 1000.0 + target.st_mtim.tv_nsec / 1e6;
    reply(json{{"isFile", S_ISREG(target.st_mode)},
               {"isDirectory", S_ISDIR(target.st_mode)},
               {"isSymlink", S_ISLNK(link.st_mode)},
               {"size", static_cast<std::uint64_t>(target.st_size)},
               {"mtimeMs", mtime_ms}});
  });

  s.add("fs|open", [access](ServiceRequest request, ServiceReply reply) {
    auto path = request.arg<std::string>("path");
    if (!path) return reply(std::unexpected(path.error()));
    auto create = request.opt<bool>("create");
    if (!create) return reply(std::unexpected(create.error()));
    auto truncate = request.opt<bool>("truncate");
    if (!truncate) return reply(std::unexpected(truncate.error()));
    auto append = request.opt<bool>("append");
    if (!append) return reply(std::unexpected(append.error()));
    auto create_new = request.opt<bool>("createNew");
    if (!create_new) return reply(std::unexpected(create_new.error()));
    auto resolved = access->resolve(*path);
    if (!resolved) return reply(std::unexpected(resolved.error()));
    int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
    if (create->value_or(true)) flags |= O_CREAT;
    // Exclusive creation: a file already there is never written over.
    if (create_new->value_or(false)) flags |= O_CREAT | O_EXCL;
    if (truncate->value_or(false)) flags |= O_TRUNC;
    if (append->value_or(false)) flags |= O_APPEND;
    int fd = ::open(resolved->c_str(), flags, 0644);
    if (fd < 0) return reply(std::unexpected(os_error(*path, errno)));
    reply(json{{"rid", access->add(std::make_shared<OpenFile>(fd))}});
  });

  s.add("fs|write", [access](ServiceRequest request, ServiceReply reply) {
    auto header = request.headers.find("x-rid");
    if (!request.bytes || header == request.headers.end())
      return reply(std::unexpected(std::string("fs|write needs the bytes as body and the header x-rid")));
    std::uint32_t rid = 0;
    try {
      rid = static_cast<std::uint32_t>(std::stoul(header->second));
    } catch (...) {
      return reply(std::unexpected("invalid x-rid: " + header->second));
    }
    auto file = access->find(rid);
    if (!file) return reply(std::unexpected("unknown file id " + std::to_string(rid)));
    runtime::spawn([file, bytes = std::move(*request.bytes), reply = std::move(reply)] {
      std::lock_guard lock(file->mutex);
      auto written = write_fd(file->fd, bytes);
      if (!written) return reply(std::unexpected(written.error()));
      reply(json(*written));
    });
  });

  s.add("fs|close", [access](ServiceRequest request, ServiceReply reply) {
    auto rid = request.arg<std::uint32_t>("rid");
    if (!rid) return reply(std::unexpected(rid.error()));
    if (!access->remove(*rid)) return reply(std::unexpected("unknown file id " + std::to_string(*rid)));
    reply(json(nullptr));
  });

  for (const char* name : {"fs|read_file", "fs|read_text_file"}) {
    bool as_text = std::string_view(name) == "fs|read_text_file";
    s.add(name, [access, as_text](ServiceRequest request, ServiceReply reply) {
      auto path = request.arg<std::string>("path");
      if (!path) return reply(std::unexpected(path.error()));
      auto resolved = access->resolve(*path, Reach::FilesAndData);
      if (!resolved) return reply(std::unexpected(resolved.error()));
      runtime::spawn([resolved = *resolved, as_text, reply = std::move(reply)] {
        auto bytes = read_all(resolved);
        if (!bytes) return reply(std::unexpected(bytes.error()));
        reply(json(as_text ? text::repair_utf8(*bytes) : base64::encode(*bytes)));
      });
    });
  }

  s.add("fs|write_file", [access](ServiceRequest request, ServiceReply reply) {
    auto header = request.headers.find("x-path");
    if (!request.bytes || header == request.headers.end())
      return reply(std::unexpected(std::string("fs|write_file needs the bytes as body and the header x-path")));
    // Header values are Latin-1 only, so the page sends the path percent-encoded.
    auto resolved = access->resolve(percent_decoded(header->second));
    if (!resolved) return reply(std::unexpected(resolved.error()));
    runtime::spawn([resolved = *resolved, bytes = std::move(*request.bytes), reply = std::move(reply)] {
      reply_void(reply, write_all(resolved, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    });
  });

  s.add("fs|write_text_file", [access](ServiceRequest request, ServiceReply reply) {
    auto path = request.arg<std::string>("path");
    if (!path) return reply(std::unexpected(path.error()));
    auto content = request.arg<std::string>("text");
    if (!content) return reply(std::unexpected(content.error()));
    auto resolved = access->resolve(*path);
    if (!resolved) return reply(std::unexpected(resolved.error()));
    reply_void(reply, write_all(*resolved, *content));
  });

  s.add("fs|mkdir", [access](ServiceRequest request, ServiceReply reply) {
    auto path = request.arg<std::string>("path");
    if (!path) return reply(std::unexpected(path.error()));
    auto recursive = request.opt<bool>("recursive");
    if (!recursive) return reply(std::unexpected(recursive.error()));
    auto resolved = access->resolve(*path);
    if (!resolved) return reply(std::unexpected(resolved.error()));
    std::error_code ec;
    if (recursive->value_or(false)) fs::create_directories(*resolved, ec);
    else if (!fs::create_directory(*resolved, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    if (ec) return reply(std::unexpected(os_error(*path, ec)));
    reply(json(nullptr));
  });

  // Renames within the reachable folders and never replaces: a taken target fails with "File exists".
  s.add("fs|rename", [access](ServiceRequest request, ServiceReply reply) {
    auto from = request.arg<std::string>("from");
    if (!from) return reply(std::unexpected(from.error()));
    auto to = request.arg<std::string>("to");
    if (!to) return reply(std::unexpected(to.error()));
    auto source = access->resolve_entry(*from);
    if (!source) return reply(std::unexpected(source.error()));
    auto target = access->resolve_entry(*to);
    if (!target) return reply(std::unexpected(target.error()));
    if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) != 0)
      return reply(std::unexpected(os_error(*to, errno)));
    reply(json(nullptr));
  });

  s.add("fs|remove", [access](ServiceRequest request, ServiceReply reply) {
    auto path = request.arg<std::string>("path");
    if (!path) return reply(std::unexpected(path.error()));
    auto recursive = request.opt<bool>("recursive");
    if (!recursive) return reply(std::unexpected(recursive.error()));
    // A link is removed itself, never what it points to.
    auto entry = access->resolve_entry(*path);
    if (!entry) return reply(std::unexpected(entry.error()));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(*entry, ec))) return reply(std::unexpected(os_error(*path, ENOENT)));
    if (recursive->value_or(false)) fs::remove_all(*entry, ec);
    else fs::remove(*entry, ec);
    if (ec) return reply(std::unexpected(os_error(*path, ec)));
    reply(json(nullptr));
  });
}

}  // namespace ostrel::shell
