#pragma once
// A streaming inflater for Deflate64 (ZIP method 9): Deflate with a 64 KiB window, length code 285
// carrying 16 extra bits, and distance codes 30 and 31. Input is pulled from a source as needed, so
// only the window and one input block are held.

#include "archive/byte_source.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ostrel::archive {

class Deflate64Inflater final : public ByteSource {
 public:
  explicit Deflate64Inflater(ByteSource& input);
  // Decoded bytes; 0 after the final block. Malformed or truncated input is an "i/o error: " text.
  ReadResult read(std::span<std::uint8_t> out) override;

 private:
  static constexpr int kFastBits = 10;
  struct Huffman {
    std::array<std::uint16_t, 16> count{};
    std::array<std::uint16_t, 288> symbol{};
    // (symbol << 4) | length for every code of at most kFastBits bits, indexed by the next input bits.
    std::array<std::uint16_t, 1u << kFastBits> fast{};
  };
  enum class State { BlockHeader, Stored, Codes, Done };

  bool need(int bits);
  std::uint32_t take(int bits);
  std::expected<std::uint32_t, std::string> bits(int count);
  std::expected<int, std::string> decode(const Huffman& h);
  static bool build(Huffman& h, const std::uint8_t* lengths, int n);
  Status start_block();
  Status read_dynamic_tables();

  ByteSource& input_;
  std::vector<std::uint8_t> in_buffer_;
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
  bool input_failed_ = false;
  std::string input_error_;
  std::uint64_t bit_buffer_ = 0;
  int bit_count_ = 0;

  std::vector<std::uint8_t> window_;
  std::uint64_t total_out_ = 0;
  State state_ = State::BlockHeader;
  bool last_block_ = false;
  std::uint32_t stored_left_ = 0;
  std::uint32_t copy_left_ = 0;
  std::uint32_t copy_distance_ = 0;
  Huffman literals_;
  Huffman distances_;
};

}  // namespace ostrel::archive
