#pragma once
// Writing a whole file so that readers see the old content or the new one, never a part.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::files {

// Writes the bytes to a temporary file in the target's folder that has the given mode from its creation,
// flushes it to disk and renames it over the target. On failure the target is unchanged and the temporary
// file is gone; the error text names the path and the system's reason.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                       std::filesystem::perms mode);

}  // namespace ostrel::files
