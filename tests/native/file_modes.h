#pragma once
// Test equipment for the modes of what the program makes: a umask for the length of a scope, and the
// entries of a tree that someone else than their owner may write.

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::testing {

// Sets the process umask and puts the old one back at the end of the scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The root and every entry below it (links themselves, not what they lead to) whose group or others may
// write it, each as "path 0777" with its mode.
inline std::vector<std::string> writable_by_others(const std::filesystem::path& root) {
  std::vector<std::string> out;
  auto look = [&](const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) out.push_back(fmt::format("{} {:04o}", path.string(), st.st_mode & 07777));
  };
  look(root);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    look(it->path());
  return out;
}

}  // namespace ostrel::testing
