#pragma once
// Folders the user granted the page beyond the usual roots: a folder picked in the desktop's folder
// chooser may become the download folder, and from then on the file services reach it and what lies
// below it (and nothing else outside the usual roots). The page cannot widen the scope by itself: it can
// only ask to admit a folder the user picked in this run. The granted folder is kept in a file of the
// data folder so it survives a restart. Thread-safe.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace ostrel::shell {

class FolderGrants {
 public:
  // `store` is the file that keeps the granted folder between runs; empty keeps nothing.
  explicit FolderGrants(std::filesystem::path store);

  // The folder chooser answered with this folder.
  void picked(const std::filesystem::path& folder);

  // Makes the folder the download folder. `in_scope` says whether the usual roots reach it already
  // (then nothing needs granting). Refused with "İndirme klasörü yapılamaz: <path> (<reason>)".
  std::expected<void, std::string> admit_download_dir(const std::string& path, bool in_scope);

  // The granted download folder, resolved; empty when none.
  std::optional<std::filesystem::path> download_dir() const;

 private:
  std::filesystem::path store_;
  mutable std::mutex mutex_;  // guards picked_ and granted_
  std::set<std::filesystem::path> picked_;
  std::optional<std::filesystem::path> granted_;
};

// "İndirme klasörü yapılamaz: {path} ({reason})"
std::string download_dir_refusal(const std::string& path, const std::string& reason);

}  // namespace ostrel::shell
