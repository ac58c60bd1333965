#include "platform/folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace ostrel::files {

std::error_code make_folders(const std::filesystem::path& path, FolderMode mode) {
  auto failure = [](int err) { return std::error_code(err, std::generic_category()); };
  struct stat st {};
  if (path.empty()) return failure(ENOENT);
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? std::error_code() : failure(ENOTDIR);
  // From the top down: mkdir takes the umask away from the mode, and only what mkdir makes gets the mode.
  std::filesystem::path at;
  for (const auto& part : path) {
    at /= part;
    if (part.empty()) continue;  // after a trailing "/"
    if (::mkdir(at.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    if (errno != EEXIST) return failure(errno);
    if (::stat(at.c_str(), &st) != 0) return failure(errno);
    if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR);
  }
  return {};
}

}  // namespace ostrel::files
