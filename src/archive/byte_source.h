#pragma once
// A pull-based stream of bytes: what every archive reader, decoder and packed file offers, so that
// data move in blocks and nothing is held whole in memory.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace ostrel::archive {

using ReadResult = std::expected<std::size_t, std::string>;
using Status = std::expected<void, std::string>;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to out.size() bytes and returns how many; 0 only at the end of the stream (or for an
  // empty out). An error is the user's text and ends the stream.
  virtual ReadResult read(std::span<std::uint8_t> out) = 0;
};

}  // namespace ostrel::archive
