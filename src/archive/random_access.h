#pragma once
// Positioned reads from a whole archive (a file, or bytes in memory for the fuzz targets), and a
// buffered stream over one region of it.

#include "archive/byte_source.h"
#include "platform/fd.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace ostrel::archive {

class RandomAccess {
 public:
  virtual ~RandomAccess() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to out.size() bytes at offset; fewer only at the end. Errors are "i/o error: " texts.
  virtual ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
  // Reads exactly out.size() bytes at offset, or fails.
  Status read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const;
};

// Opens a file for positioned reads. Error: the system's text.
std::expected<std::unique_ptr<RandomAccess>, std::string> open_file_access(const std::filesystem::path& path);

// Reads from bytes that outlive the object.
std::unique_ptr<RandomAccess> memory_access(std::span<const std::uint8_t> bytes);

// The bytes [offset, offset + length) of an archive as a stream, read in blocks.
class RegionSource final : public ByteSource {
 public:
  RegionSource(const RandomAccess& access, std::uint64_t offset, std::uint64_t length);
  ReadResult read(std::span<std::uint8_t> out) override;

 private:
  const RandomAccess& access_;
  std::uint64_t offset_;
  std::uint64_t left_;
};

}  // namespace ostrel::archive
