/*
 * Packs Deflate64 streams bit by bit and runs them through the inflater, checking the decoded
 * bytes of a good stream and the exact error text of malformed ones. A test chains BitWriter calls
 * into bytes, and the inflate helper hands these to a MemorySource that the inflater pulls from.
 * The order of the chained calls is the order of the bits in the stream, so a block has to open
 * with its final flag and then its type.
 */
#include "archive/deflate64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ostrel::archive {
namespace {

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // at_ stops at the size once the bytes are used up, so further calls keep answering 0, the end
  // of the data.
  ReadResult read(std::span<std::uint8_t> out) override {
    // One byte at a time, so that every refill path of the inflater runs.
    if (at_ == bytes_.size() || out.empty()) return 0;
    out[0] = bytes_[at_++];
    return 1;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Packs Deflate bit fields: values least significant bit first, Huffman codes most significant first.
class BitWriter {
 public:
  BitWriter& bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bit((value >> i) & 1);
    return *this;
  }
  // Takes the top bit first: code(0x91, 8) appends 1,0,0,1,0,0,0,1, while bits(0x91, 8) appends
  // 1,0,0,0,1,0,0,1.
  BitWriter& code(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) bit((value >> i) & 1);
    return *this;
  }
  // Fixed-table codes.
  BitWriter& literal(int symbol) {
    // The code length depends on the symbol's range: 'a' (97) becomes 0x91 in 8 bits, 256 (end of
    // block) seven zero bits, and 285 becomes 0xC5 in 8 bits.
    if (symbol < 144) return code(0x30 + symbol, 8);
    if (symbol < 256) return code(0x190 + symbol - 144, 9);
    if (symbol < 280) return code(symbol - 256, 7);
    return code(0xC0 + symbol - 280, 8);
  }
  BitWriter& distance(int symbol) { return code(symbol, 5); }
  BitWriter& align() {
    while (count_ % 8) bit(0);
    return *this;
  }
  BitWriter& byte(std::uint8_t b) { return bits(b, 8); }
  // Returns a copy, so the bytes outlive the temporary writers used in the table of malformed
  // streams.
  std::vector<std::uint8_t> done() {
    align();
    return out_;
  }

 private:
  void bit(int b) {
    // A zero byte is appended before the first bit of a group of eight, so out_.back() exists and
    // the OR sets one bit. Final flag 1 and type 1 in two bits arrive as 1,1,0 and give 0x03.
    if (count_ % 8 == 0) out_.push_back(0);
    out_.back() |= static_cast<std::uint8_t>(b << (count_ % 8));
    ++count_;
  }
  std::vector<std::uint8_t> out_;
  int count_ = 0;
};

std::expected<std::string, std::string> inflate(std::vector<std::uint8_t> bytes) {
  MemorySource source(std::move(bytes));
  Deflate64Inflater inflater(source);
  std::string out;
  // Smaller than the 1000-byte copy in the first test, so the inflater has to carry that copy over
  // several reads.
  std::vector<std::uint8_t> block(333);
  for (;;) {
    auto n = inflater.read(block);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

TEST(Deflate64, DecodesStoredAndFixedBlocksWithTheWideCodes) {
  // A stored block, then a fixed block: 'a', then code 285 with 16 extra bits (length 3 + 997) at
  // distance 1, then 'b' copied from 1002 bytes back through distance code 19 (base 769, 8 extra bits).
  BitWriter w;
  // Stored data starts on a byte boundary, so 5 padding bits follow the 3 header bits. Then come
  // the length 5 and its complement 0xFFFA.
  w.bits(0, 1).bits(0, 2).align().bits(5, 16).bits(0xFFFF ^ 5, 16);
  for (char c : std::string("hello")) w.byte(static_cast<std::uint8_t>(c));
  w.bits(1, 1).bits(1, 2).literal('a').literal(285).bits(997, 16).distance(0);
  // The distance is 769 + 238 = 1007, which is the whole output so far (5 + 1001 + 1), so the
  // three bytes of length code 257 come from its very start.
  w.literal('b').literal(257).distance(19).bits(1007 - 769, 8).literal(256);
  auto out = inflate(w.done());
  ASSERT_TRUE(out) << out.error();
  // After "hello" + 'a' * 1001 + 'b', three bytes from 1007 back: "hel"... counted from the 'b'.
  std::string expected = "hello" + std::string(1001, 'a') + "b";
  expected += expected.substr(expected.size() - 1007, 3);
  EXPECT_EQ(*out, expected);
}

// The truncated stream has 3 + 8 bits and 5 bits of padding, too few for the shortest fixed code
// of 7 bits. Distance code 30 starts at 49153, far more than the one byte written before it.
TEST(Deflate64, RefusesMalformedStreams) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"block type 3", BitWriter().bits(1, 1).bits(3, 2).done(),
       "i/o error: invalid Deflate64 data: invalid block type"},
      {"stored length check", BitWriter().bits(1, 1).bits(0, 2).align().bits(5, 16).bits(5, 16).done(),
       "i/o error: invalid Deflate64 data: stored block length mismatch"},
      {"distance before the start",
       BitWriter().bits(1, 1).bits(1, 2).literal('a').literal(257).distance(30).bits(0, 14).literal(256).done(),
       "i/o error: invalid Deflate64 data: distance before the start"},
      {"truncated", BitWriter().bits(0, 1).bits(1, 2).literal('a').done(),
       "i/o error: invalid Deflate64 data: unexpected end of data"},
      {"empty", {}, "i/o error: invalid Deflate64 data: unexpected end of data"},
      {"invalid length symbol", BitWriter().bits(1, 1).bits(1, 2).literal('a').literal(286).done(),
       "i/o error: invalid Deflate64 data: invalid length code"},
  };
  for (auto& c : cases) {
    auto out = inflate(c.bytes);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace ostrel::archive
