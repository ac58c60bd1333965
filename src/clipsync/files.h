#pragma once
// Copied files as the clipboard sync names, measures, reads and fingerprints them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::clipsync {

// The last component as text (bytes that are not UTF-8 replaced), "dosya" when there is none.
std::string display_name(const std::filesystem::path& path);
// The size from the file's metadata; 0 when it cannot be read.
std::uint64_t file_size_or_zero(const std::filesystem::path& path);
// The whole file, read up to `limit` plus one byte: a file that grew past the limit since it was
// measured fails instead of being read without bound.
std::expected<std::vector<std::uint8_t>, std::string> read_bounded(const std::filesystem::path& path,
                                                                   std::uint64_t limit);
// The text whose hash tells a changed list of files: path, size and modification time of each.
std::string list_fingerprint(const std::vector<std::filesystem::path>& paths);

}  // namespace ostrel::clipsync
