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
      bool stale = false;
      {
        std::lock_guard record(it->second->mutex);
        stale = !it->second->writing && now - it->second->touched > kAbandonedAfter;
      }
      if (stale) {
        dropped.push_back(it->second);
        it = state.pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& record : dropped) {
    record->end();
    std::error_code ec;
    fs::remove(record->path, ec);
  }
}

std::shared_ptr<Pending> find(UploadState& state, const std::string& id) {
  std::lock_guard lock(state.pending_mutex);
  auto it = state.pending.find(id);
  return it == state.pending.end() ? nullptr : it->second;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes, std::size_t& written, int& error) {
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Pending::~Pending() {
  if (fd >= 0) ::close(fd);
}

void Pending::end() {
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  grown.notify_all();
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

std::expected<void, std::string> open_upload(UploadState& state, const fs::path& dir, const std::string& id,
                                             std::optional<std::uint64_t> size) {
  if (!valid_upload_id(id)) return std::unexpected("geçersiz id");
  sweep_abandoned(state);
  fs::path path = dir / id;
  std::shared_ptr<Pending> replaced = find(state, id);
  // A send still reading the old file keeps its own handle; the new upload gets a new file.
  if (replaced) replaced->end();
  std::error_code ec;
  fs::remove(path, ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(os_text(errno));
  auto record = std::make_shared<Pending>(fd, path, size);
  std::lock_guard lock(state.pending_mutex);
  state.pending[id] = std::move(record);
  return {};
}

std::expected<std::uint64_t, std::string> append_chunk(UploadState& state, const std::optional<std::string>& id,
                                                       const std::span<const std::uint8_t>* bytes) {
  if (!id || !visible_ascii(*id)) return std::unexpected("x-upload-id yok");
  if (!bytes) return std::unexpected("ham gövde bekleniyor");
  std::shared_ptr<Pending> record = find(state, *id);
  if (!record) return std::unexpected(kNotFoundText);
  {
    // Slices of one upload go one after another: a second one during a write finds no upload.
    std::lock_guard lock(record->mutex);
    if (record->ended || record->writing) return std::unexpected(kNotFoundText);
    if (record->size && bytes->size() > *record->size - record->received) return std::unexpected(kTooLongText);
    record->writing = true;
  }
  std::size_t written = 0;
  int error = 0;
  write_all(record->fd, *bytes, written, error);
  bool ended = false;
  std::uint64_t received = 0;
  {
    std::lock_guard lock(record->mutex);
    record->writing = false;
    record->received += written;
    record->touched = std::chrono::steady_clock::now();
    received = record->received;
    ended = record->ended;
  }
  record->grown.notify_all();
  // Cancelled or sent meanwhile: the bytes went to a file that is gone.
  if (ended) return std::unexpected(kNotFoundText);
  if (error != 0) return std::unexpected(os_text(error));
  return received;
}

std::expected<Taken, std::string> take_pending(UploadState& state, const std::string& id) {
  std::shared_ptr<Pending> record;
  {
    std::lock_guard lock(state.pending_mutex);
    auto it = state.pending.find(id);
    if (it == state.pending.end()) return std::unexpected(kNotFoundText);
    record = it->second;
    std::lock_guard own(record->mutex);
    if (record->ended || record->writing) return std::unexpected(kNotFoundText);
    // Of declared size: the record stays, for the slices still to come.
    if (record->size) return Taken{record->path, *record->size, record};
    record->ended = true;
    state.pending.erase(it);
  }
  return Taken{record->path, record->received, nullptr};  // the write handle closes with the record
}

bool await_bytes(Pending& record, std::uint64_t upto, const http::AbortFlag& abort) {
  std::unique_lock lock(record.mutex);
  while (record.received < upto) {
    if (record.ended || abort.aborted()) return false;
    record.grown.wait_for(lock, std::chrono::milliseconds(50));
  }
  return true;
}

void finish_send(UploadState& state, const std::string& id, const Taken& taken) {
  if (taken.arriving) {
    taken.arriving->end();
    std::lock_guard lock(state.pending_mutex);
    auto it = state.pending.find(id);
    if (it != state.pending.end() && it->second == taken.arriving) state.pending.erase(it);
  }
  // An id opened afresh meanwhile has a new file under the same name: that one stays.
  if (!find(state, id)) {
    std::error_code ec;
    fs::remove(taken.path, ec);
  }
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
    record->end();
    std::error_code ec;
    fs::remove(record->path, ec);
  }
}

}  // namespace ostrel::upload
