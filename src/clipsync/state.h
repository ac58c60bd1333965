#pragma once
// The clipboard sync: the hashes that keep content from being sent twice or sent back after it was
// received, under `mutex`, and the flag that the watcher has been started.

#include <atomic>
#include <mutex>
#include <string>

namespace ostrel::clipsync {

struct ClipInner {
  bool running = false;
  std::string last_hash;
  std::string last_applied_hash;
};

struct ClipState {
  std::mutex mutex;
  ClipInner inner;
  std::atomic<bool> started{false};
};

}  // namespace ostrel::clipsync
