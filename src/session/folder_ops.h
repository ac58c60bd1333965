#pragma once
// Moving and copying folder trees for the mirror root and its repair.

#include <filesystem>
#include <system_error>

namespace ostrel::session {

// Whether nothing at all (not even a dangling symbolic link) exists at the path.
bool nothing_at(const std::filesystem::path& path);

// Copies the source folder's tree into the target (created with its parents): folders recursively
// (symbolic links followed), files with their content and permission bits. Stops at the first error,
// which it returns; what was copied so far stays.
std::error_code copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& target);

// Renames `from` to `to`; when the rename fails (another file system), copies the tree and then removes
// `from` (a failed removal is ignored). Returns the error of the copy when that fails.
std::error_code move_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ostrel::session
