#pragma once
// Moving and copying folder trees for the mirror root and its repair.

#include "platform/held_folder.h"

#include <expected>
#include <filesystem>
#include <system_error>

namespace ostrel::session {

// Whether nothing at all (not even a dangling symbolic link) exists at the path.
bool nothing_at(const std::filesystem::path& path);

// The folder at `path` held open, the way to it followed as it stands (the user's choice) but never a
// link at its own name (ELOOP); with Make::Missing made when missing.
std::expected<held::Folder, int> open_unlinked_folder(const std::filesystem::path& path, held::Make make);

// Copies the source folder's tree into the target (created with its parents): folders recursively,
// files with their content and permission bits, links as the links they are. Others may change the
// folders meanwhile, so every folder is reached through held descriptors and no link is ever followed:
// nothing outside the source is read, nothing outside the target written. Stops at the first error,
// which it returns; what was copied so far stays.
std::error_code copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& target);

// Renames `from` to `to`; when the rename fails (another file system), copies the tree and then removes
// `from` through held descriptors, links removed and never followed (a failed removal is ignored).
// Returns the error of the copy when that fails.
std::error_code move_tree(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ostrel::session
