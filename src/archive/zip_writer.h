#pragma once
// The ZIP writer: directories stored, files compressed with Deflate at level 6, one modification time
// for every entry, fixed Unix permissions. The archive gets ZIP64 end records and offsets once it
// passes 4 GiB or 65,535 entries; a single entry over 4 GiB is refused.

#include "archive/byte_source.h"
#include "archive/output_file.h"

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <ctime>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ostrel::archive {

// The largest entry the writer accepts, and its refusal of a larger one.
inline constexpr std::uint64_t kMaxZipEntrySize = 0xFFFFFFFF;
inline constexpr std::string_view kLargeFileRefusal = "Large file option has not been set";

// Where ZIP64 records begin; tests lower them to reach the ZIP64 forms with small archives.
struct Zip64Thresholds {
  std::uint64_t offset = 0xFFFFFFFF;
  std::uint64_t entries = 0xFFFF;
};

class ZipWriter {
 public:
  // dos_time and dos_date are the MS-DOS time stamp given to every entry.
  ZipWriter(OutputFile& out, std::uint16_t dos_time, std::uint16_t dos_date, Zip64Thresholds thresholds = {});
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A directory entry; name ends with "/". "invalid Zip archive: Duplicate filename" for a name used twice.
  Status add_directory(std::string_view name);
  // A file entry whose content is read from the stream.
  Status add_file(std::string_view name, ByteSource& content);
  // Writes the central directory and the end records.
  Status finish();

 private:
  struct Record {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc32;
    std::uint64_t compressed_size;
    std::uint64_t uncompressed_size;
    std::uint64_t offset;
    std::uint32_t external_attributes;
  };
  Status begin_entry(std::string_view name, std::uint16_t method);
  Status write_local_header(const Record& r);

  OutputFile& out_;
  std::uint16_t dos_time_;
  std::uint16_t dos_date_;
  Zip64Thresholds thresholds_;
  std::vector<Record> records_;
  // Reused by every file entry: allocating them per file costs more than compressing small files.
  std::vector<std::uint8_t> in_buffer_;
  std::vector<std::uint8_t> out_buffer_;
  // One compressor reset per entry, for the same reason.
  std::unique_ptr<z_stream> deflater_;
  std::unordered_set<std::string> names_;
};

// The MS-DOS form (time, date) of a local time; years before 1980 are given as 1980.
std::pair<std::uint16_t, std::uint16_t> dos_time_of(std::time_t when);

}  // namespace ostrel::archive
