#pragma once
// The archive tool's three operations, behind the commands of the same names. Every error is the
// user's text; the first error ends the operation.

#include "archive/byte_source.h"
#include "base/command.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::archive {

struct ArchiveEntry {
  std::string name;  // as stored, invalid UTF-8 replaced
  std::uint64_t size = 0;
  bool is_dir = false;
};

// {"name", "size", "isDir"} in this order.
json to_json(const ArchiveEntry& entry);

// The entries of a ZIP, TAR, TAR.GZ or RAR archive in archive order.
std::expected<std::vector<ArchiveEntry>, std::string> archive_list(const std::string& path);

// Unpacks the archive below dest: the number of ZIP directory entries, of RAR files extracted, or 0.
std::expected<std::uint32_t, std::string> archive_extract(const std::string& path, const std::string& dest);

// Packs the items into a new ZIP or TAR.GZ archive at output.
Status archive_create(const std::string& format, const std::string& output, const std::vector<std::string>& items);

}  // namespace ostrel::archive
