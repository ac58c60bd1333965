#pragma once
// The upload bridge: pending temporary files and running sends, by upload id.
// Each map has its own mutex, held for single map operations only (never across a write, a network
// wait or a join); no code holds both maps' at once. A record's own mutex guards its counts and flags;
// it may be taken while the pending map's is held, never the other way round. Reached from any worker
// of the task runtime.

#include "platform/http_client.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::upload {

// One upload being received. Without a declared size, its slices go to a temporary file open for
// appending, sent once they are all in. With the size declared at the open, the send starts at once
// and takes the slices from memory as they come (no file; `fd` is -1 and `path` empty), at most
// kHeldBytes of them waiting; the record then stays in the pending map until the send ends.
inline constexpr std::uint64_t kHeldBytes = 8u << 20;

struct Pending {
  Pending(int descriptor, std::filesystem::path where, std::optional<std::uint64_t> declared)
      : fd(descriptor), path(std::move(where)), size(declared) {}
  ~Pending();
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  const int fd = -1;
  const std::filesystem::path path;
  const std::optional<std::uint64_t> size;
  // A file the user chose in the window's chooser, by the handle the chooser's table issued: the send
  // reads it from disk and no slice comes (empty for an upload of slices).
  std::string chosen;

  std::mutex mutex;
  std::condition_variable grown;  // received rose, or the record ended
  std::uint64_t received = 0;
  bool writing = false;  // a slice is being appended; a second one for the id is refused meanwhile
  bool ended = false;    // cancelled, replaced, swept, or taken by its send: no slice is taken any more
  std::chrono::steady_clock::time_point touched = std::chrono::steady_clock::now();

  // Of declared size: the slices the send has not taken yet, oldest first (the first one from
  // `front_at` on), and their byte count. A slice that would hold more than kHeldBytes waits for the
  // send, at most `room_wait`.
  std::deque<std::vector<std::uint8_t>> held;
  std::size_t front_at = 0;
  std::uint64_t held_bytes = 0;
  std::condition_variable drained;  // the send took bytes, or the record ended
  std::chrono::milliseconds room_wait{60'000};

  // Marks the record ended and wakes a send that waits for its bytes and a slice that waits for room.
  void end();
};

struct UploadState {
  std::mutex pending_mutex;
  std::map<std::string, std::shared_ptr<Pending>> pending;
  std::mutex running_mutex;
  std::map<std::string, std::shared_ptr<http::AbortFlag>> running;
  // The folder of temporary files is emptied once per process, at its first use: whatever lies there
  // was left by an earlier run whose uploads can no longer be sent.
  std::once_flag swept;
};

}  // namespace ostrel::upload
