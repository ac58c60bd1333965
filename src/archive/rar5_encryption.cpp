#include "archive/rar5_encryption.h"

#include "platform/fd.h"

#include <fcntl.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel::archive {

namespace {

constexpr std::string_view kRar5Signature{"Rar!\x1a\x07\x01\x00", 8};
// RAR 5 limits a block header to 2 MiB.
constexpr std::uint64_t kMaxBlockHeader = 2u << 20;
// Enough blocks for any archive a user opens; a longer walk gives up rather than read the whole file.
constexpr std::size_t kMaxBlocks = 1'000'000;

enum : std::uint64_t { kMainHeader = 1, kFileHeader = 2, kServiceHeader = 3, kEncryptionHeader = 4, kEndHeader = 5 };
constexpr std::uint64_t kFileEncryptionRecord = 0x01;

// A variable-length integer: seven bits a byte, low bits first, the high bit saying another follows.
std::optional<std::uint64_t> vint(std::span<const std::uint8_t> bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && pos < bytes.size(); shift += 7) {
    std::uint8_t b = bytes[pos++];
    value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return value;
  }
  return std::nullopt;
}

// Whether the extra area of a file header holds an encryption record.
std::optional<bool> has_encryption_record(std::span<const std::uint8_t> extra) {
  std::size_t pos = 0;
  while (pos < extra.size()) {
    auto size = vint(extra, pos);
    if (!size || *size > extra.size() - pos) return std::nullopt;
    std::size_t end = pos + *size;
    auto type = vint(extra, pos);
    if (!type || pos > end) return std::nullopt;
    if (*type == kFileEncryptionRecord) return true;
    pos = end;
  }
  return false;
}

}  // namespace

std::optional<Rar5Encryption> rar5_encryption(const std::filesystem::path& archive) {
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::array<std::uint8_t, 8> signature{};
  auto n = fd::pread_full(fd.get(), signature, 0);
  if (!n || *n != signature.size() ||
      std::string_view(reinterpret_cast<const char*>(signature.data()), 8) != kRar5Signature)
    return std::nullopt;
  Rar5Encryption found;
  std::uint64_t offset = signature.size();
  std::vector<std::uint8_t> header;
  for (std::size_t blocks = 0; blocks < kMaxBlocks; ++blocks) {
    // The header's CRC (4 bytes), then its size as a vint of at most 3 bytes.
    std::array<std::uint8_t, 7> start{};
    auto got = fd::pread_full(fd.get(), start, offset);
    if (!got) return std::nullopt;
    if (*got == 0) return found;  // an archive cut short after a whole block: libarchive says the rest
    std::size_t pos = 4;
    auto size = vint(std::span(start).first(*got), pos);
    if (!size || *size == 0 || *size > kMaxBlockHeader) return std::nullopt;
    header.resize(*size);
    got = fd::pread_full(fd.get(), header, offset + pos);
    if (!got || *got != header.size()) return std::nullopt;
    std::size_t at = 0;
    auto type = vint(header, at), flags = vint(header, at);
    if (!type || !flags) return std::nullopt;
    std::uint64_t extra_size = 0, data_size = 0;
    if (*flags & 0x0001) {
      auto v = vint(header, at);
      if (!v) return std::nullopt;
      extra_size = *v;
    }
    if (*flags & 0x0002) {
      auto v = vint(header, at);
      if (!v) return std::nullopt;
      data_size = *v;
    }
    if (extra_size > header.size() - at) return std::nullopt;
    if (*type == kEncryptionHeader) {
      found.headers = true;
      return found;
    }
    if (*type == kFileHeader) {
      auto encrypted = has_encryption_record(std::span(header).subspan(header.size() - extra_size));
      if (!encrypted) return std::nullopt;
      found.files.push_back(*encrypted);
    }
    if (*type == kEndHeader) return found;
    if (*type != kMainHeader && *type != kFileHeader && *type != kServiceHeader) return std::nullopt;
    if (data_size > (std::uint64_t{1} << 62)) return std::nullopt;
    offset += pos + header.size() + data_size;
  }
  return std::nullopt;
}

}  // namespace ostrel::archive
