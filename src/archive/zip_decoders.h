#pragma once
// Decoders of the ZIP entry methods, each a stream over the entry's compressed bytes.

#include "archive/byte_source.h"

#include <cstdint>
#include <memory>

namespace ostrel::archive {

enum class ZipMethod : std::uint16_t {
  Stored = 0,
  Deflate = 8,
  Deflate64 = 9,
  Bzip2 = 12,
  Lzma = 14,
  Zstd = 93,
  Xz = 95,
};

// Whether the method number is one of the methods above.
bool zip_method_supported(std::uint16_t method);

// A decoder for a supported method reading from input, which must outlive it. uncompressed_size is
// needed by LZMA, whose stream need not carry an end marker.
std::unique_ptr<ByteSource> make_zip_decoder(ZipMethod method, ByteSource& input, std::uint64_t uncompressed_size);

// Passes at most size bytes through and checks their CRC-32 at the end ("i/o error: Invalid checksum").
std::unique_ptr<ByteSource> make_checked_stream(std::unique_ptr<ByteSource> inner, std::uint64_t size,
                                                std::uint32_t crc32);

}  // namespace ostrel::archive
