#pragma once
// The upload bridge: pending temporary files and running sends, by upload id.
// Each map has its own mutex, held for single map operations only (never across a write, a network
// wait or a join); no code holds both at once. Reached from any worker of the task runtime.

#include "platform/http_client.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostrel::upload {

// One upload being received: the temporary file open for appending.
struct Pending {
  Pending(int descriptor, std::filesystem::path where) : fd(descriptor), path(std::move(where)) {}
  ~Pending();
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  int fd = -1;
  std::filesystem::path path;
  std::uint64_t received = 0;
  std::chrono::steady_clock::time_point touched = std::chrono::steady_clock::now();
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
