/*
 * Carries a self-update through steps linked by a number: check files an offered update under a
 * new rid, download streams its package into a temporary file and verifies it, and install puts
 * that file in the program's place. The map of pending updates is shared between calls; its lock
 * is not held during a transfer, verification or installation, so entries are looked up again
 * afterwards. A package file belongs to a DownloadFile until it has been verified and to its map
 * entry from then on.
 */
#include "shell/services/updater.h"

#include "platform/http_client.h"
#include "platform/json_read.h"
#include "shell/services/scope.h"
#include "shell/services/update_install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ostrel::shell::update {
namespace {

std::string failure(std::string_view what, const http::Error& error) {
  return fmt::format("{}: {}", what, error.message.empty() ? http::describe(error.kind) : error.message);
}

// A file being downloaded: removed again unless kept.
class DownloadFile {
 public:
  // The file is made in the target's own folder because a rename can replace the target only
  // within one file system. For a target /opt/app the pattern is /opt/.app.update-XXXXXX. mkostemp
  // writes the chosen name over the X's, hence the writable, null-terminated copy.
  static std::expected<DownloadFile, std::string> create(const std::filesystem::path& target) {
    auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
      return std::unexpected(
          fmt::format("update download failed: cannot create a file in {}: {}", folder.string(), std::strerror(errno)));
    return DownloadFile(fd, std::filesystem::path(name.data()));
  }
  // The source is left with descriptor -1 and an empty path, so its destructor neither closes nor
  // removes what the new object now owns.
  DownloadFile(DownloadFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // write may take only part of the bytes, so the loop goes on with the rest, and a call
  // interrupted by a signal is repeated.
  bool write(std::span<const char> bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }
  // The descriptor is given up even when closing fails, so the destructor cannot close the same
  // number again after it may have been reused. The path stays set, and the file is still removed
  // unless keep() is called.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
  const std::filesystem::path& path() const { return path_; }
  // The file stays; its path is the caller's to remove.
  std::filesystem::path keep() { return std::exchange(path_, {}); }

 private:
  DownloadFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

}  // namespace

// An address that cannot be parsed is refused. The same test serves the manifest's address and
// each redirect.
bool package_url_allowed(std::string_view url) {
  auto parts = scope::parse_url(url);
  if (!parts) return false;
  return parts->scheme == "https" || (parts->scheme == "http" && scope::is_loopback(parts->host));
}

// With the switch off the environment is not read at all; with it on, an unset or empty variable
// still falls back to the deployment's key.
std::string update_public_key(const std::string& deployment_key, TestSwitch test_switch) {
  if (test_switch == TestSwitch::On)
    if (const char* key = std::getenv("ZEMLOR_UPDATE_PUBKEY"); key && *key) return key;
  return deployment_key;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

Updater::~Updater() {
  for (auto& [rid, pending] : pending_)
    if (pending.verified_file) ::unlink(pending.verified_file->c_str());
}

// Each check that finds an update adds an entry with a fresh rid, even for a version offered
// before; earlier entries stay usable. Null answers both a 204 status and a manifest that is not
// newer.
std::expected<json, std::string> Updater::check(std::chrono::milliseconds timeout) {
  http::Request request;
  request.url = config_.endpoint;
  request.timeout = timeout;
  request.headers = {{"Accept", "application/json"}};
  request.max_body = kMaxManifest;
  http::Client client;
  auto response = client.send(request);
  if (!response) return std::unexpected(failure("update check failed", response.error()));
  if (response->status == 204) return json(nullptr);
  if (response->status < 200 || response->status > 299)
    return std::unexpected(fmt::format("update check failed: HTTP {}", response->status));
  auto manifest = json_read::parse_ordered(response->body);
  if (!manifest) {
    if (manifest.error().kind == json_read::ParseError::Kind::TooDeep)
      return std::unexpected("update manifest: " + manifest.error().message);
    return std::unexpected(std::string("update manifest: not valid JSON"));
  }
  auto offered = offered_update(*manifest, config_.platform, config_.current_version);
  if (!offered) return std::unexpected(offered.error());
  if (!*offered) return json(nullptr);
  std::lock_guard lock(mutex_);
  auto rid = next_rid_++;
  const auto& m = **offered;
  // The answer copies its fields out of the manifest before the next statement moves that manifest
  // into the map; the other order would read moved-from strings.
  json answer{{"rid", rid},
              {"version", m.version},
              {"currentVersion", config_.current_version},
              {"date", m.date},
              {"body", m.notes}};
  pending_.emplace(rid, Pending{std::move(**offered), std::nullopt});
  return answer;
}

std::expected<void, std::string> Updater::download(std::uint32_t rid) {
  Manifest manifest;
  {
    // The manifest is copied so that the lock can be released before the transfer, which may take
    // long and would otherwise block other calls.
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::unexpected(fmt::format("unknown update id {}", rid));
    manifest = it->second.manifest;
  }
  // Without a key nothing could be verified: refuse before fetching anything.
  if (config_.public_key.empty()) return std::unexpected(std::string("no update key configured"));
  if (!package_url_allowed(manifest.package.url))
    return std::unexpected(fmt::format("update rejected: the package address is not HTTPS: {}", manifest.package.url));
  auto target = config_.target ? config_.target() : running_executable();
  if (!target) return std::unexpected(target.error());
  // From here on, each early return destroys the DownloadFile and with it the partial or
  // unverified package.
  auto file = DownloadFile::create(*target);
  if (!file) return std::unexpected(file.error());

  http::Request request;
  request.url = manifest.package.url;
  // A redirect is held to the same rule as the manifest's address, with the same text.
  std::string refused;
  request.allow_redirect = [&refused](std::string_view next) {
    if (package_url_allowed(next)) return true;
    refused = next;
    return false;
  };
  http::Client client;
  int status = 0;
  std::uint64_t received = 0;
  bool too_long = false;
  int write_error = 0;
  auto on_head = [&](const http::Response& head) {
    status = head.status;
    if (head.status < 200 || head.status > 299) return true;  // reported below
    json started{{"rid", rid}, {"event", "Started"}, {"contentLength", nullptr}};
    // An announced length over the limit ends the transfer before any of the body is stored. A
    // length that is missing or cannot be read leaves contentLength null, and the download goes
    // on.
    if (auto length = head.header("content-length")) {
      try {
        auto announced = std::stoull(std::string(*length));
        if (announced > config_.max_package) {
          too_long = true;
          return false;
        }
        started["contentLength"] = announced;
      } catch (...) {}
    }
    if (config_.progress) config_.progress(started);
    return true;
  };
  auto on_chunk = [&](std::span<const char> chunk) {
    // Counting before writing keeps the file within max_package even when the server announced no
    // length or too small a one.
    received += chunk.size();
    if (received > config_.max_package) {
      too_long = true;
      return false;
    }
    if (!file->write(chunk)) {
      // errno is saved at once, since later calls may overwrite it before the error is reported.
      write_error = errno;
      return false;
    }
    if (config_.progress) config_.progress(json{{"rid", rid}, {"event", "Progress"}, {"chunkLength", chunk.size()}});
    return true;
  };
  auto response = client.send_streamed(request, on_head, on_chunk);
  // The reasons noted by the callbacks are tested before the response, so the caller is told why
  // the transfer was stopped rather than whatever the client reports for a stopped one.
  if (too_long)
    return std::unexpected(
        fmt::format("update download failed: the package is larger than {} bytes", config_.max_package));
  if (write_error != 0)
    return std::unexpected(
        fmt::format("update download failed: {}: {}", file->path().string(), std::strerror(write_error)));
  if (!response && !refused.empty())
    return std::unexpected(fmt::format("update rejected: the package address is not HTTPS: {}", refused));
  if (!response) return std::unexpected(failure("update download failed", response.error()));
  if (status < 200 || status > 299) return std::unexpected(fmt::format("update download failed: HTTP {}", status));
  // Closing comes before verification because some file systems report a failed write only then.
  if (!file->close())
    return std::unexpected(fmt::format("update download failed: {}: {}", file->path().string(), std::strerror(errno)));
  if (config_.progress) config_.progress(json{{"rid", rid}, {"event", "Finished"}});

  // Product and platform come from this program's own configuration and only the version from the
  // manifest, so the signature must agree with both sides.
  PackageIdentity expected{config_.product, manifest.version, config_.platform};
  auto verified = verify_package_file(config_.public_key, file->path(), manifest.package.signature, expected);
  if (!verified) return std::unexpected(verified.error());
  std::lock_guard lock(mutex_);
  auto it = pending_.find(rid);
  // An install of the same rid may have erased the entry while the lock was free; the new file is
  // then dropped with its DownloadFile.
  if (it == pending_.end()) return std::unexpected(fmt::format("unknown update id {}", rid));
  // A repeated download replaces the earlier package, whose file would otherwise be left behind
  // with no owner.
  if (it->second.verified_file) ::unlink(it->second.verified_file->c_str());
  it->second.verified_file = file->keep();
  return {};
}

std::expected<void, std::string> Updater::install(std::uint32_t rid) {
  std::filesystem::path package;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::unexpected(fmt::format("unknown update id {}", rid));
    if (!it->second.verified_file) return std::unexpected(std::string("the update has not been downloaded"));
    package = *it->second.verified_file;
  }
  auto target = config_.target ? config_.target() : running_executable();
  if (!target) return std::unexpected(target.error());
  auto installed = install_file(*target, package);
  // On failure the entry and its package stay, so install can be tried again without another
  // download.
  if (!installed) return installed;
  std::lock_guard lock(mutex_);
  // The package file has become the program file, so its path is forgotten rather than unlinked.
  // The rid ends here: a later call with it gets "unknown update id".
  if (auto it = pending_.find(rid); it != pending_.end()) {
    it->second.verified_file.reset();
    pending_.erase(it);
  }
  return {};
}

// When only the installation fails, the verified package stays pending, and install alone can be
// called for the same rid.
std::expected<void, std::string> Updater::download_and_install(std::uint32_t rid) {
  auto downloaded = download(rid);
  if (!downloaded) return downloaded;
  return install(rid);
}

}  // namespace ostrel::shell::update
