#pragma once
// A second local user's move, played by a thread of the test: a folder and a symbolic link beside it
// change places (renameat2 with RENAME_EXCHANGE, atomically) as fast as the kernel allows, until the
// swapper ends. Code that checks a path and then opens it again by path loses that race many times a
// second; code that walks through held descriptors never lands behind the link.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace ostrel::testing {

class Swapper {
 public:
  // Makes `folder` (when missing) and a link `folder` + ".swap" to `elsewhere`, and starts swapping them;
  // returns once the first swaps are done, so the race is on before the caller goes on.
  Swapper(std::filesystem::path folder, const std::filesystem::path& elsewhere) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    link_ = folder_;
    link_ += ".swap";
    std::filesystem::create_symlink(elsewhere, link_);
    thread_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
        if (::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0)
          swaps_.fetch_add(1, std::memory_order_relaxed);
      }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (swaps_.load() < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_GE(swaps_.load(), 100u) << "the swapping thread did not get going";
  }
  // Stops and leaves the folder at its own name again (the link at the other).
  ~Swapper() {
    stop_ = true;
    thread_.join();
    if (swaps_.load() % 2 == 1) ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

  unsigned long swaps() const { return swaps_.load(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path link_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long> swaps_{0};
  std::thread thread_;
};

}  // namespace ostrel::testing
