#include "upload/bridge.h"

#include "platform/fd.h"
#include "platform/folders.h"
#include "upload/send.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

void remove_file(const fs::path& path) {
  std::error_code ec;
  if (!path.empty()) fs::remove(path, ec);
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
    remove_file(record->path);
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

// A slice of a declared-size upload: kept in memory for the send, once there is room for it.
std::expected<std::uint64_t, std::string> hold_slice(Pending& record, std::span<const std::uint8_t> bytes) {
  std::unique_lock lock(record.mutex);
  // Slices of one upload go one after another: a second one while one waits finds no upload.
  if (record.ended || record.writing) return std::unexpected(kNotFoundText);
  if (bytes.size() > *record.size - record.received) return std::unexpected(kTooLongText);
  record.writing = true;
  auto deadline = std::chrono::steady_clock::now() + record.room_wait;
  bool room = true;
  while (!record.ended && record.held_bytes > 0 && record.held_bytes + bytes.size() > kHeldBytes) {
    if (record.drained.wait_until(lock, deadline) == std::cv_status::timeout) {
      room = record.ended || record.held_bytes == 0 || record.held_bytes + bytes.size() <= kHeldBytes;
      break;
    }
  }
  record.writing = false;
  if (record.ended) return std::unexpected(kNotFoundText);
  if (!room) {
    // Nothing took the waiting bytes for the whole window: the upload is over, as a send that stalls.
    lock.unlock();
    record.end();
    return std::unexpected(stall_text(StallRule{StallRule{}.min_bytes_per_second, record.room_wait}));
  }
  record.held.emplace_back(bytes.begin(), bytes.end());
  record.held_bytes += bytes.size();
  record.received += bytes.size();
  record.touched = std::chrono::steady_clock::now();
  std::uint64_t received = record.received;
  lock.unlock();
  record.grown.notify_all();
  return received;
}

// A send from its start to its end, however it ends (an answer, a failure, or a throw): its abort handle
// is in the running map from before the record is taken, so a cancel at any moment reaches the send,
// and goes at the end unless a later send of the id put its own there; then the record it took ends.
class SendInProgress {
 public:
  SendInProgress(UploadState& state, const std::string& id) : state_(state), id_(id) {
    std::lock_guard lock(state_.running_mutex);
    state_.running[id_] = abort_;
  }
  ~SendInProgress() {
    {
      std::lock_guard lock(state_.running_mutex);
      auto it = state_.running.find(id_);
      if (it != state_.running.end() && it->second == abort_) state_.running.erase(it);
    }
    if (taken_) finish_send(state_, id_, *taken_);
  }
  SendInProgress(const SendInProgress&) = delete;
  SendInProgress& operator=(const SendInProgress&) = delete;

  const std::shared_ptr<http::AbortFlag>& abort() const { return abort_; }
  // The record the send took from the pending map, ended when the send ends.
  const Taken& took(Taken taken) { return taken_.emplace(std::move(taken)); }

 private:
  UploadState& state_;
  const std::string& id_;
  const std::shared_ptr<http::AbortFlag> abort_ = std::make_shared<http::AbortFlag>();
  std::optional<Taken> taken_;
};

}  // namespace

Pending::~Pending() {
  if (fd >= 0) ::close(fd);
}

void Pending::end() {
  {
    std::lock_guard lock(mutex);
    ended = true;
    held.clear();
    front_at = 0;
    held_bytes = 0;
  }
  grown.notify_all();
  drained.notify_all();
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
  (void)files::make_folders(dir, files::FolderMode::Private);  // a failure shows when the file is created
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
  std::shared_ptr<Pending> record;
  if (size) {
    record = std::make_shared<Pending>(-1, fs::path(), size);
  } else {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(os_text(errno));
    record = std::make_shared<Pending>(fd, path, size);
  }
  std::lock_guard lock(state.pending_mutex);
  state.pending[id] = std::move(record);
  return {};
}

std::expected<void, std::string> open_chosen(UploadState& state, const ChosenFiles& chosen, const std::string& id,
                                             const std::string& handle, std::optional<std::uint64_t> size) {
  if (!valid_upload_id(id)) return std::unexpected("geçersiz id");
  auto file = chosen.find(handle);
  if (!file) return std::unexpected(file.error());
  if (size && *size != file->size) return std::unexpected(changed_choice_text(file->name));
  sweep_abandoned(state);
  if (auto replaced = find(state, id)) replaced->end();
  auto record = std::make_shared<Pending>(-1, fs::path(), file->size);
  record->chosen = handle;
  std::lock_guard lock(state.pending_mutex);
  state.pending[id] = std::move(record);
  return {};
}

std::expected<std::uint64_t, std::string> append_chunk(UploadState& state, const std::optional<std::string>& id,
                                                       const std::span<const std::uint8_t>* bytes) {
  if (!id || !visible_ascii(*id)) return std::unexpected("x-upload-id yok");
  if (!bytes) return std::unexpected("ham gövde bekleniyor");
  std::shared_ptr<Pending> record = find(state, *id);
  // The send reads a chosen file itself: no slice belongs to it.
  if (!record || !record->chosen.empty()) return std::unexpected(kNotFoundText);
  if (record->size) return hold_slice(*record, *bytes);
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
    if (record->ended) return std::unexpected(kNotFoundText);
    if (!record->chosen.empty()) {
      record->ended = true;
      state.pending.erase(it);
      return Taken{{}, *record->size, nullptr, record->chosen};
    }
    // Of declared size: the record stays, for the slices still to come (one may be waiting for room).
    if (record->size) return Taken{record->path, *record->size, record};
    if (record->writing) return std::unexpected(kNotFoundText);
    record->ended = true;
    state.pending.erase(it);
  }
  return Taken{record->path, record->received, nullptr};  // the write handle closes with the record
}

bool take_bytes(Pending& record, std::span<char> out, const http::AbortFlag& abort) {
  std::unique_lock lock(record.mutex);
  std::size_t done = 0;
  while (done < out.size()) {
    if (record.ended || abort.aborted()) return false;
    if (record.held.empty()) {
      record.grown.wait_for(lock, std::chrono::milliseconds(50));
      continue;
    }
    const auto& front = record.held.front();
    std::size_t take = std::min(out.size() - done, front.size() - record.front_at);
    std::memcpy(out.data() + done, front.data() + record.front_at, take);
    record.front_at += take;
    record.held_bytes -= take;
    done += take;
    if (record.front_at == front.size()) {
      record.held.pop_front();
      record.front_at = 0;
    }
  }
  lock.unlock();
  record.drained.notify_all();
  return true;
}

Source slice_source(std::shared_ptr<Pending> record, std::shared_ptr<http::AbortFlag> abort) {
  return
      [record = std::move(record), abort = std::move(abort)](std::span<char> out) -> std::expected<void, std::string> {
        if (take_bytes(*record, out, *abort)) return {};
        return std::unexpected(std::string(kCancelledText));
      };
}

Source chosen_source(std::shared_ptr<OpenedChoice> file) {
  return [file = std::move(file),
          at = std::uint64_t{0}](std::span<char> out) mutable -> std::expected<void, std::string> {
    auto got = fd::pread_full(file->fd.get(), std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()), at);
    if (!got) return std::unexpected(os_text(got.error()));
    at += *got;
    // Looked at after every block, so that the block that ends the file, and with it the request, only
    // goes out while the file is still the one chosen.
    if (auto same = still_as_chosen(file->fd.get(), file->file); !same) return std::unexpected(same.error());
    if (*got < out.size()) return std::unexpected(changed_choice_text(file->file.name));
    return {};
  };
}

void finish_send(UploadState& state, const std::string& id, const Taken& taken) {
  if (taken.arriving) {
    taken.arriving->end();
    std::lock_guard lock(state.pending_mutex);
    auto it = state.pending.find(id);
    if (it != state.pending.end() && it->second == taken.arriving) state.pending.erase(it);
  }
  // An id opened afresh meanwhile has a new file under the same name: that one stays.
  if (!find(state, id)) remove_file(taken.path);
}

std::expected<UploadResponse, std::string> send_upload(UploadState& state, const ChosenFiles& chosen,
                                                       const SendArgs& args, const ProgressSink& progress) {
  SendInProgress running(state, args.id);
  auto taken = take_pending(state, args.id);
  if (!taken) return std::unexpected(taken.error());
  const Taken& send = running.took(std::move(*taken));
  const auto& abort = running.abort();
  if (!send.chosen.empty()) {
    auto opened = chosen.open(send.chosen);
    if (!opened) return std::unexpected(opened.error());
    return send_bytes(args, chosen_source(std::make_shared<OpenedChoice>(std::move(*opened))), send.total, progress,
                      abort);
  }
  if (send.arriving) return send_bytes(args, slice_source(send.arriving, abort), send.total, progress, abort);
  return send_file(args, send.path, send.total, progress, abort);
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
    remove_file(record->path);
  }
}

}  // namespace ostrel::upload
