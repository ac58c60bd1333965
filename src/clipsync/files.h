#pragma once
// Copied files as the clipboard sync names, measures, reads and fingerprints them.

#include "platform/fd.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::clipsync {

// The last component as text (bytes that are not UTF-8 replaced), "dosya" when there is none.
std::string display_name(const std::filesystem::path& path);

// A copied file opened to be sent. It is the entry at the path itself, never what a link in its place
// points at (nor is a link followed in a folder on the way that others may write in), and a regular
// file; what is measured and what is read is this one opened file.
struct CopiedFile {
  UniqueFd fd;
  std::uint64_t size = 0;  // when it was opened
};
// Fails with the system's text, or "sıradan bir dosya değil" for a folder, a pipe or a device.
std::expected<CopiedFile, std::string> open_copied(const std::filesystem::path& path);
// The whole file, read up to `limit` plus one byte: a file that grew past the limit since it was
// measured fails instead of being read without bound.
std::expected<std::vector<std::uint8_t>, std::string> read_bounded(const CopiedFile& file, std::uint64_t limit);
// The text whose hash tells a changed list of files: path, size and modification time of each.
std::string list_fingerprint(const std::vector<std::filesystem::path>& paths);

}  // namespace ostrel::clipsync
