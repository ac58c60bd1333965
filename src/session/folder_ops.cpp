#include "session/folder_ops.h"

#include "platform/folders.h"

namespace ostrel::session {

namespace fs = std::filesystem;

bool nothing_at(const fs::path& path) {
  std::error_code ec;  // set for a missing file too; only the type decides
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

std::error_code copy_dir_all(const fs::path& source, const fs::path& target) {
  std::error_code ec = files::make_folders(target, files::FolderMode::Shared);
  if (ec) return ec;
  fs::directory_iterator it(source, ec);
  if (ec) return ec;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    if (fs::is_directory(from, ec)) {
      if (auto failed = copy_dir_all(from, to)) return failed;
    } else {
      if (ec) return ec;
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return ec;
    }
  }
  return ec;
}

std::error_code move_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return ec;
  if (fs::is_directory(from, ec)) {
    if (auto failed = copy_dir_all(from, to)) return failed;
  } else {
    if (ec) return ec;
    fs::copy_file(from, to, ec);
    if (ec) return ec;
  }
  std::error_code ignored;
  fs::remove_all(from, ignored);
  return {};
}

}  // namespace ostrel::session
