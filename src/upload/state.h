#pragma once
// The upload bridge: pending temporary files and running send tasks, by upload id.
// Each map has its own mutex, held for single map operations only.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostrel::upload {

struct Pending {
  std::filesystem::path file;
  std::uint64_t written = 0;
};

// Abort handle of a running send: the task polls it between chunks.
using AbortFlag = std::shared_ptr<std::atomic<bool>>;

struct UploadState {
  std::mutex pending_mutex;
  std::map<std::string, std::shared_ptr<Pending>> pending;
  std::mutex running_mutex;
  std::map<std::string, AbortFlag> running;
};

}  // namespace ostrel::upload
