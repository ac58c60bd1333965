#pragma once
// The ZIP reader: the central directory (with ZIP64 records and data prepended such as a
// self-extractor), entry metadata, and a checked stream of each entry's content.

#include "archive/byte_source.h"
#include "archive/random_access.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::archive {

struct ZipEntry {
  std::string name;  // the bytes as stored
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;

  bool is_dir() const { return name.ends_with('/'); }
  bool is_encrypted() const { return (flags & 1) != 0; }
  // The Unix mode recorded by a Unix or DOS writer, or none.
  std::optional<std::uint32_t> unix_mode() const;
};

class ZipReader {
 public:
  // Reads the directory of the archive and checks that its entries are laid out apart. Errors are the
  // ZIP texts ("invalid Zip archive: ...").
  static std::expected<ZipReader, std::string> open(std::unique_ptr<RandomAccess> access);
  static std::expected<ZipReader, std::string> open(const std::filesystem::path& path);

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The content of entry i, decoded and checked against its CRC at the end. Fails for encrypted
  // entries, unknown methods and a broken local header. The stream must not outlive the reader.
  std::expected<std::unique_ptr<ByteSource>, std::string> open_entry(std::size_t index) const;

 private:
  explicit ZipReader(std::unique_ptr<RandomAccess> access) : access_(std::move(access)) {}
  Status read_directory();
  // Refuses entries whose local records overlap one another or the central directory, or whose local
  // name is not the central one: "invalid Zip archive: ..." before anything is unpacked.
  Status check_layout(std::uint64_t directory_start) const;

  std::unique_ptr<RandomAccess> access_;
  std::vector<ZipEntry> entries_;
  std::uint64_t base_offset_ = 0;  // bytes before the archive proper
};

}  // namespace ostrel::archive
