#include "upload/bridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace ostrel::upload {
namespace {

namespace fs = std::filesystem;

std::string os_text(int err) { return std::strerror(err); }

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  }
  return true;
}

// Drops records that have seen no slice for a long time, with their files.
void sweep_abandoned(UploadState& state) {
  std::vector<std::shared_ptr<Pending>> dropped;
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(state.pending_mutex);
    for (auto it = state.pending.begin(); it != state.pending.end();) {
      if (now - it->second->touched > kAbandonedAfter) {
        dropped.push_back(it->second);
        it = state.pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& record : dropped) {
    std::error_code ec;
    fs::remove(record->path, ec);
  }
}

}  // namespace

Pending::~Pending() {
  if (fd >= 0) ::close(fd);
}

bool valid_upload_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

fs::path tmp_dir(UploadState& state, const fs::path& cache_dir) {
  std::error_code ec;
  fs::path base = cache_dir.empty() ? fs::temp_directory_path(ec) : cache_dir;
  fs::path dir = base / "uploads";
  std::call_once(state.swept, [&] {
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code ignored;
      if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
  });
  fs::create_directories(dir, ec);  // a failure shows when the file is created
  return dir;
}

std::expected<void, std::string> open_upload(UploadState& state, const fs::path& dir, const std::string& id) {
  if (!valid_upload_id(id)) return std::unexpected("geçersiz id");
  sweep_abandoned(state);
  fs::path path = dir / id;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(os_text(errno));
  auto record = std::make_shared<Pending>(fd, path);
  std::lock_guard lock(state.pending_mutex);
  state.pending[id] = std::move(record);
  return {};
}

std::expected<std::uint64_t, std::string> append_chunk(UploadState& state, const std::optional<std::string>& id,
                                                       const std::span<const std::uint8_t>* bytes) {
  if (!id || !visible_ascii(*id)) return std::unexpected("x-upload-id yok");
  if (!bytes) return std::unexpected("ham gövde bekleniyor");
  std::shared_ptr<Pending> record;
  {
    std::lock_guard lock(state.pending_mutex);
    auto it = state.pending.find(*id);
    if (it == state.pending.end()) return std::unexpected("yükleme bulunamadı");
    record = std::move(it->second);
    state.pending.erase(it);
  }
  std::size_t written = 0;
  int error = 0;
  while (written < bytes->size()) {
    ssize_t n = ::write(record->fd, bytes->data() + written, bytes->size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  record->received += written;
  record->touched = std::chrono::steady_clock::now();
  std::uint64_t received = record->received;
  {
    // Back under its id, unless the upload was opened afresh or cancelled meanwhile.
    std::lock_guard lock(state.pending_mutex);
    state.pending.emplace(*id, std::move(record));
  }
  if (error != 0) return std::unexpected(os_text(error));
  return received;
}

std::expected<Taken, std::string> take_pending(UploadState& state, const std::string& id) {
  std::shared_ptr<Pending> record;
  {
    std::lock_guard lock(state.pending_mutex);
    auto it = state.pending.find(id);
    if (it == state.pending.end()) return std::unexpected("yükleme bulunamadı");
    record = std::move(it->second);
    state.pending.erase(it);
  }
  return Taken{record->path, record->received};  // the write handle closes with the record
}

void cancel_upload(UploadState& state, const std::string& id) {
  {
    std::lock_guard lock(state.running_mutex);
    auto it = state.running.find(id);
    if (it != state.running.end()) {
      it->second->abort();
      state.running.erase(it);
    }
  }
  std::shared_ptr<Pending> record;
  {
    std::lock_guard lock(state.pending_mutex);
    auto it = state.pending.find(id);
    if (it != state.pending.end()) {
      record = std::move(it->second);
      state.pending.erase(it);
    }
  }
  if (record) {
    std::error_code ec;
    fs::remove(record->path, ec);
  }
}

}  // namespace ostrel::upload
