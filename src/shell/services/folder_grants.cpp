/*
 * Decides which folder outside the usual roots may serve as the download folder, and remembers it
 * between runs. A folder chosen by the user first joins a set of picks, and a later request turns
 * one of them into the single grant. Folders are resolved the same way on each of these paths, so
 * a link and its target count as one folder.
 */
#include "shell/services/folder_grants.h"

#include "platform/atomic_file.h"
#include "platform/folders.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace ostrel::shell {

namespace fs = std::filesystem;

namespace {

// The folder as the scope judges it: absolute, normalised, every link resolved.
std::optional<fs::path> canonical_folder(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  auto resolved = fs::canonical(path, ec);
  if (ec || !fs::is_directory(resolved, ec)) return std::nullopt;
  return resolved;
}

}  // namespace

std::string download_dir_refusal(const std::string& path, const std::string& reason) {
  return fmt::format("İndirme klasörü yapılamaz: {} ({})", path, reason);
}

FolderGrants::FolderGrants(fs::path store) : store_(std::move(store)) {
  if (store_.empty()) return;
  std::ifstream in(store_);
  std::string line;
  // The stored folder is judged afresh: one that is gone, is no longer a folder or now resolves to
  // the root gives no grant.
  if (in && std::getline(in, line))
    if (auto folder = canonical_folder(line); folder && *folder != folder->root_path()) granted_ = *folder;
}

// A pick alone opens nothing, and a folder that does not resolve is dropped silently.
void FolderGrants::picked(const fs::path& folder) {
  auto resolved = canonical_folder(folder);
  if (!resolved) return;
  std::lock_guard lock(mutex_);
  picked_.insert(*resolved);
}

std::expected<void, std::string> FolderGrants::admit_download_dir(const std::string& path, bool in_scope) {
  auto resolved = canonical_folder(path);
  if (!resolved) return std::unexpected(download_dir_refusal(path, "klasör yok"));
  if (*resolved == resolved->root_path())
    return std::unexpected(download_dir_refusal(path, "dosya sisteminin kökü verilemez"));
  std::lock_guard lock(mutex_);
  if (in_scope) {
    // The usual roots reach it: an earlier grant is no longer needed and goes.
    granted_.reset();
  } else {
    // The match is exact: a pick of /a does not admit /a/b.
    if (!picked_.contains(*resolved))
      return std::unexpected(download_dir_refusal(path, "klasör seçicisinde seçilmedi"));
    granted_ = *resolved;
  }
  if (store_.empty()) return {};
  (void)files::make_folders(store_.parent_path(), files::FolderMode::Private);  // a failure shows in the write
  // Without a grant the file is written empty, and the constructor then finds no line in it.
  auto text = granted_ ? granted_->string() + "\n" : std::string();
  auto written = files::write_file_atomically(store_, text, fs::perms::owner_read | fs::perms::owner_write);
  if (!written) return std::unexpected(download_dir_refusal(path, written.error()));
  return {};
}

std::optional<fs::path> FolderGrants::download_dir() const {
  std::lock_guard lock(mutex_);
  return granted_;
}

}  // namespace ostrel::shell
