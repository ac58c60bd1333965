// fs|*: file access for the page below the user's home, downloads, documents and desktop folders (a
// whole-file read also below the data folder). Each call walks below its root through held folders
// (scoped_files.h), so neither ".." nor a link, nor a folder swapped for one, leads anywhere else.

#include "platform/fd.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "shell/services/base64.h"
#include "shell/services/base_dirs.h"
#include "shell/services/folder_grants.h"
#include "shell/services/page_http.h"
#include "shell/services/page_services.h"
#include "shell/services/scope.h"
#include "shell/services/scoped_files.h"
#include "shell/web_app.h"

#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;

enum class Reach { Files, FilesAndData };

// An open file for writing; the descriptor is closed with the last owner.
struct OpenFile {
  explicit OpenFile(UniqueFd f) : fd(std::move(f)) {}
  UniqueFd fd;
  std::mutex mutex;  // one write at a time
};

class FileAccess {
 public:
  FileAccess(fs::path data_dir, std::shared_ptr<FolderGrants> grants)
      : data_dir_(std::move(data_dir)), grants_(std::move(grants)) {}

  // The usual roots, and the download folder the user granted outside them.
  std::vector<fs::path> roots(Reach reach, bool with_grants = true) const {
    std::vector<fs::path> r = {base_dirs::home(), base_dirs::download(), base_dirs::document(), base_dirs::desktop()};
    if (reach == Reach::FilesAndData) r.push_back(data_dir_);
    if (with_grants)
      if (auto granted = grants_->download_dir()) r.push_back(*granted);
    return r;
  }

  FolderGrants& grants() { return *grants_; }

  // The file access below the roots of this moment (the granted folder may change between calls).
  ScopedFiles files(Reach reach = Reach::Files) const { return ScopedFiles(roots(reach)); }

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
  std::shared_ptr<FolderGrants> grants_;
  std::mutex mutex_;  // guards files_ and next_rid_
  std::map<std::uint32_t, std::shared_ptr<OpenFile>> files_;
  std::uint32_t next_rid_ = 1;
};

std::string percent_decoded(const std::string& text) {
  g_autofree char* decoded = g_uri_unescape_string(text.c_str(), nullptr);
  return decoded ? std::string(decoded) : text;
}

FileAccess& access_of(const ServiceRequest& r) { return r.app->state<FileAccess>(); }

ServiceResult exists(ServiceRequest& r) {
  OSTREL_TRY(auto path, r.arg<std::string>("path"));
  return answer(access_of(r).files().exists(path));
}

// A link is told as a link and never followed: it is neither a file nor a folder here.
ServiceResult stat(ServiceRequest& r) {
  OSTREL_TRY(auto path, r.arg<std::string>("path"));
  OSTREL_TRY(auto st, access_of(r).files().stat(path));
  return json{{"isFile", st.is_file},
              {"isDirectory", st.is_directory},
              {"isSymlink", st.is_symlink},
              {"size", st.size},
              {"mtimeMs", st.mtime_ms}};
}

ServiceResult open_file(ServiceRequest& r) {
  OSTREL_TRY(auto path, r.arg<std::string>("path"));
  OSTREL_TRY(auto create, r.opt<bool>("create"));
  OSTREL_TRY(auto truncate, r.opt<bool>("truncate"));
  OSTREL_TRY(auto append, r.opt<bool>("append"));
  OSTREL_TRY(auto create_new, r.opt<bool>("createNew"));
  OpenMode mode{.create = create.value_or(true),
                .truncate = truncate.value_or(false),
                .append = append.value_or(false),
                .create_new = create_new.value_or(false)};
  OSTREL_TRY(auto fd, access_of(r).files().open(path, mode));
  return json{{"rid", access_of(r).add(std::make_shared<OpenFile>(std::move(fd)))}};
}

ServiceResult write(ServiceRequest& r) {
  auto header = r.headers.find("x-rid");
  if (!r.bytes || header == r.headers.end())
    return std::unexpected(std::string("fs|write needs the bytes as body and the header x-rid"));
  std::uint32_t rid = 0;
  try {
    rid = static_cast<std::uint32_t>(std::stoul(header->second));
  } catch (...) { return std::unexpected("invalid x-rid: " + header->second); }
  auto file = access_of(r).find(rid);
  if (!file) return std::unexpected("unknown file id " + std::to_string(rid));
  runtime::spawn([file, bytes = std::move(*r.bytes), reply = r.answer_later()] {
    std::lock_guard lock(file->mutex);
    auto written = fd::write_all(file->fd.get(), bytes);
    if (!written) return reply(std::unexpected(std::string(std::strerror(written.error()))));
    reply(json(bytes.size()));
  });
  return kLater;
}

// Writes a fetched answer's body (http|fetch) into a file open for writing, without the bytes crossing
// to the page: a download's body goes from the connection to the disk while the page judges the
// answer's head, keeps the task and follows the count. Each call writes for a quarter of a second and
// answers {written, done}; done with written 0 is the end of the body; the transfer's error text when
// it broke, the disk's when the file could not take the bytes.
ServiceResult write_fetched(ServiceRequest& r) {
  OSTREL_TRY(auto rid, r.arg<std::uint32_t>("rid"));
  OSTREL_TRY(auto request, r.arg<std::uint32_t>("request"));
  auto file = access_of(r).find(rid);
  if (!file) return std::unexpected("unknown file id " + std::to_string(rid));
  auto into_file = [file](std::string_view bytes) -> std::expected<void, std::string> {
    std::lock_guard lock(file->mutex);
    auto written =
        fd::write_all(file->fd.get(),
                      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!written) return std::unexpected(std::string(std::strerror(written.error())));
    return {};
  };
  r.app->state<PageHttp>().pump(request, std::move(into_file), PageHttp::kPumpWindow, r.answer_later());
  return kLater;
}

ServiceResult close(ServiceRequest& r) {
  OSTREL_TRY(auto rid, r.arg<std::uint32_t>("rid"));
  if (!access_of(r).remove(rid)) return std::unexpected("unknown file id " + std::to_string(rid));
  return json(nullptr);
}

template <bool AsText>
ServiceResult read_file(ServiceRequest& r) {
  OSTREL_TRY(auto path, r.arg<std::string>("path"));
  runtime::spawn([files = access_of(r).files(Reach::FilesAndData), path, reply = r.answer_later()] {
    auto bytes = files.read(path);
    if (!bytes) return reply(std::unexpected(bytes.error()));
    reply(json(AsText ? text::repair_utf8(*bytes) : base64::encode(*bytes)));
  });
  return kLater;
}

ServiceResult write_file(ServiceRequest& r) {
  auto header = r.headers.find("x-path");
  if (!r.bytes || header == r.headers.end())
    return std::unexpected(std::string("fs|write_file needs the bytes as body and the header x-path"));
  // Header values are Latin-1 only, so the page sends the path percent-encoded.
  runtime::spawn([files = access_of(r).files(), path = percent_decoded(header->second), bytes = std::move(*r.bytes),
                  reply = r.answer_later()] {
    auto written = files.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) return reply(std::unexpected(written.error()));
    reply(json(nullptr));
  });
  return kLater;
}

ServiceResult write_text_file(ServiceRequest& r) {
  OSTREL_TRY(auto path, r.arg<std::string>("path"));
  OSTREL_TRY(auto content, r.arg<std::string>("text"));
  return answer(access_of(r).files().write(path, content));
}

Recursive recursive_arg(const std::optional<bool>& recursive) {
  return recursive.value_or(false) ? Recursive::Yes : Recursive::No;
}

ServiceResult mkdir(ServiceRequest& r) {
  OSTREL_TRY(auto path, r.arg<std::string>("path"));
  OSTREL_TRY(auto recursive, r.opt<bool>("recursive"));
  return answer(access_of(r).files().make_folder(path, recursive_arg(recursive)));
}

// A link is removed itself, never what it points to.
ServiceResult remove(ServiceRequest& r) {
  OSTREL_TRY(auto path, r.arg<std::string>("path"));
  OSTREL_TRY(auto recursive, r.opt<bool>("recursive"));
  return answer(access_of(r).files().remove(path, recursive_arg(recursive)));
}

// Renames within the reachable folders and never replaces: a taken target fails with "File exists".
ServiceResult rename(ServiceRequest& r) {
  OSTREL_TRY(auto from, r.arg<std::string>("from"));
  OSTREL_TRY(auto to, r.arg<std::string>("to"));
  return answer(access_of(r).files().rename(from, to));
}

// Makes a folder the download folder: one the usual roots reach, or one the user picked in the folder
// chooser, which the scope then admits (it and what lies below it).
ServiceResult admit_download_dir(ServiceRequest& r) {
  OSTREL_TRY(auto path, r.arg<std::string>("path"));
  auto& access = access_of(r);
  auto usual = access.roots(Reach::Files, false);
  bool in_scope = scope::contained(path, usual).has_value();
  return answer(access.grants().admit_download_dir(path, in_scope));
}

constexpr ServiceRow kFsRows[] = {
    {"fs|exists", Access::Granted, exists, "path"},
    {"fs|stat", Access::Granted, stat, "path"},
    {"fs|open", Access::Granted, open_file, "path create? truncate? append? createNew?"},
    {"fs|write", Access::Granted, write, kBytesArgs},
    {"fs|write_fetched", Access::Granted, write_fetched, "rid request"},
    {"fs|close", Access::Granted, close, "rid"},
    {"fs|read_file", Access::Granted, read_file<false>, "path"},
    {"fs|read_text_file", Access::Granted, read_file<true>, "path"},
    {"fs|write_file", Access::Granted, write_file, kBytesArgs},
    {"fs|write_text_file", Access::Granted, write_text_file, "path text"},
    {"fs|mkdir", Access::Granted, mkdir, "path recursive?"},
    {"fs|remove", Access::Granted, remove, "path recursive?"},
    {"fs|rename", Access::Granted, rename, "from to"},
    {"fs|admit_download_dir", Access::Granted, admit_download_dir, "path"},
};

}  // namespace

std::span<const ServiceRow> fs_rows() { return kFsRows; }

void prepare_fs_service(WebApp& app) {
  auto grants = std::make_shared<FolderGrants>(app.data_dir() / "grants" / "download-dir");
  app.manage(grants);
  app.manage(std::make_shared<FileAccess>(app.data_dir(), std::move(grants)));
}

}  // namespace ostrel::shell
