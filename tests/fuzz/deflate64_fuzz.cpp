// Fuzz target: the Deflate64 inflater on arbitrary bytes.
// fuzz-sources: archive/deflate64.cpp archive/system_error.cpp
// fuzz-links: ostrel::platform

#include "archive/deflate64.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Serves the fuzz input from memory without copying it, so the bytes must outlive this object.
class Input final : public ostrel::archive::ByteSource {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  ostrel::archive::ReadResult read(std::span<std::uint8_t> out) override {
    // at_ never passes size_, so the subtraction cannot wrap. With 5000 bytes and 4096-byte
    // requests the reads give 4096, 904, then 0 at the end.
    std::size_t n = std::min(out.size(), size_ - at_);
    std::memcpy(out.data(), data_ + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  ostrel::archive::Deflate64Inflater inflater(input);
  std::array<std::uint8_t, 4096> block{};
  // Stops after 64 MiB of output, 16384 full blocks, because a small input can inflate enormously.
  for (std::size_t total = 0; total < (64u << 20);) {
    auto n = inflater.read(block);
    // A decoding error ends the run as quietly as the end of data does, since arbitrary bytes are
    // mostly malformed.
    if (!n || *n == 0) break;
    total += *n;
  }
  return 0;
}
