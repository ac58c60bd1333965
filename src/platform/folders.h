#pragma once
// Making folders with a mode of the program's choosing: the process umask may take bits away from it,
// never add any, so a folder made here is never writable by others, whatever the umask.

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace ostrel::files {

enum class FolderMode : mode_t {
  Private = 0700,  // the program's own folders: its data, caches and uploads
  Shared = 0755,   // folders the desktop or the user's other programs read: the desktop's own, sync folders
};

// Makes the folder and each missing folder above it with the mode; folders that exist (links to folders
// too) are left as they are. Returns the error of the first folder that could not be made, or ENOTDIR
// when something else than a folder stands in the way.
std::error_code make_folders(const std::filesystem::path& path, FolderMode mode);

}  // namespace ostrel::files
