/*
 * Decompresses Deflate64 data pulled from another ByteSource. read() runs a small state machine: a
 * block header, then stored bytes or Huffman codes, and back to the next header until the last
 * block has ended. Each byte produced goes to the caller and into a 64 KiB window, from which
 * later matches are copied. The position within a block or a match is kept in members, so a read
 * may stop when the caller's span is full and the next one continues there.
 */
#include "archive/deflate64.h"

#include "archive/system_error.h"

namespace ostrel::archive {

namespace {

// The farthest distance the tables can give is 49153 + 16383 = 65536, exactly this size. A power
// of two lets the mask wrap positions around.
constexpr std::uint32_t kWindow = 1u << 16;
constexpr std::uint32_t kWindowMask = kWindow - 1;

// Indexed by symbol - 257; the extra bits are added to the base. Symbol 266 has index 9, base 13
// and one extra bit, so it means 13 or 14. The last entry is where Deflate64 parts from Deflate:
// base 3 with 16 extra bits gives lengths up to 65538, not a fixed 258.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Codes 30 and 31, unused in plain Deflate, are valid here and reach beyond 32 KiB.
constexpr std::uint32_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                             49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                             2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                             7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which the lengths of the code-length code are stored; those left out at the end
// stay 0.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

std::string corrupt(std::string_view what) { return zip_io("invalid Deflate64 data: " + std::string(what)); }

// Huffman codes are stored from their top bit, but the next input bit is the lowest in the buffer.
// The code 110 therefore has to be looked up as 011.
std::uint32_t reverse_bits(std::uint32_t code, int length) {
  std::uint32_t out = 0;
  for (int i = 0; i < length; ++i) {
    out = (out << 1) | (code & 1);
    code >>= 1;
  }
  return out;
}

}  // namespace

Deflate64Inflater::Deflate64Inflater(ByteSource& input) : input_(input), in_buffer_(64 * 1024), window_(kWindow) {}

// Fills the bit buffer to at least count bits, adding whole bytes above those already held. False
// means that the input ended or failed; the bits gathered so far stay usable, which decode relies
// on near the end. A failed source is not read again.
bool Deflate64Inflater::need(int count) {
  while (bit_count_ < count) {
    if (in_pos_ == in_len_) {
      if (input_failed_) return false;
      auto n = input_.read(in_buffer_);
      if (!n) {
        input_failed_ = true;
        input_error_ = n.error();
        return false;
      }
      if (*n == 0) return false;
      in_pos_ = 0;
      in_len_ = *n;
    }
    bit_buffer_ |= static_cast<std::uint64_t>(in_buffer_[in_pos_++]) << bit_count_;
    bit_count_ += 8;
  }
  return true;
}

// Removes the lowest count bits. The caller must have made sure that they are there; a count of 0
// gives 0, which codes without extra bits rely on.
std::uint32_t Deflate64Inflater::take(int count) {
  auto value = static_cast<std::uint32_t>(bit_buffer_ & ((std::uint64_t{1} << count) - 1));
  bit_buffer_ >>= count;
  bit_count_ -= count;
  return value;
}

std::expected<std::uint32_t, std::string> Deflate64Inflater::bits(int count) {
  // A failed source passes on its own message; otherwise the data simply stopped too early.
  if (!need(count)) return std::unexpected(input_failed_ ? input_error_ : corrupt("unexpected end of data"));
  return take(count);
}

bool Deflate64Inflater::build(Huffman& h, const std::uint8_t* lengths, int n) {
  h.count.fill(0);
  h.fast.fill(0);
  for (int s = 0; s < n; ++s) ++h.count[lengths[s]];
  if (h.count[0] == n) return true;  // no codes: only an error if a symbol is ever decoded
  // left is the number of codes still free at the current length. It doubles with each added bit
  // and drops by the codes used: two codes of length 1 leave 2 - 2 = 0, while three give -1 and
  // are refused. A remainder at the end is accepted, and decode reports an unassigned code if one
  // turns up.
  int left = 1;
  for (int len = 1; len < 16; ++len) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return false;  // over-subscribed
  }
  std::array<std::uint16_t, 16> offsets{};
  // Where each length's symbols begin in h.symbol, which is sorted by length and then by symbol.
  for (int len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + h.count[len];
  std::array<std::uint32_t, 16> next_code{};
  std::uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    // The first code of each length follows from the shorter ones. Lengths {2, 1, 2} give symbol 1
    // the code 0, and symbols 0 and 2 the codes 10 and 11. count[0] holds the unused symbols, so
    // it is left out.
    code = (code + (len == 1 ? 0 : h.count[len - 1])) << 1;
    next_code[len] = code;
  }
  for (int s = 0; s < n; ++s) {
    int len = lengths[s];
    if (len == 0) continue;
    h.symbol[offsets[len]++] = static_cast<std::uint16_t>(s);
    std::uint32_t c = next_code[len]++;
    if (len <= kFastBits) {
      // The bits above a short code belong to whatever comes next, so each index with this low
      // part gets the entry. Reversed code 011 of length 3 fills 3, 11, 19 and so on. The length
      // sits in the low four bits, and an entry of 0 means that no short code matches.
      for (std::uint32_t i = reverse_bits(c, len); i < (1u << kFastBits); i += 1u << len)
        h.fast[i] = static_cast<std::uint16_t>((s << 4) | len);
    }
  }
  return true;
}

std::expected<int, std::string> Deflate64Inflater::decode(const Huffman& h) {
  need(kFastBits);  // fewer bits are fine near the end of the input
  if (bit_count_ > 0) {
    std::uint16_t entry = h.fast[bit_buffer_ & ((1u << kFastBits) - 1)];
    int len = entry & 15;
    // Near the end of the input the missing high bits read as zeros, so a match counts only if all
    // its bits are really held.
    if (len != 0 && len <= bit_count_) {
      take(len);
      return entry >> 4;
    }
  }
  // Codes longer than the table, read one bit at a time (the canonical-code walk).
  int code = 0, first = 0, index = 0;
  // first is the lowest code of the current length and index is where its symbols start. With
  // lengths {2, 1, 2} and the bits 1, 1: at length 1 the code 1 is past the single code; at length
  // 2, first is 2, index is 1 and the code is 3, so symbol[1 + 1] gives 2.
  for (int len = 1; len < 16; ++len) {
    auto bit = bits(1);
    if (!bit) return std::unexpected(bit.error());
    code |= static_cast<int>(*bit);
    int count = h.count[len];
    if (code - first < count) return h.symbol[index + (code - first)];
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return std::unexpected(corrupt("invalid code"));
}

Status Deflate64Inflater::read_dynamic_tables() {
  auto hlit = bits(5);
  if (!hlit) return std::unexpected(hlit.error());
  auto hdist = bits(5);
  if (!hdist) return std::unexpected(hdist.error());
  auto hclen = bits(4);
  if (!hclen) return std::unexpected(hclen.error());
  int literal_count = static_cast<int>(*hlit) + 257;
  int distance_count = static_cast<int>(*hdist) + 1;
  // Five bits could ask for 288 codes, but lengths stop at 286. All 32 distance codes are allowed,
  // so the two lists take at most 318 of the 320 places below.
  if (literal_count > 286) return std::unexpected(corrupt("too many length codes"));
  std::uint8_t lengths[320] = {};
  for (std::uint32_t i = 0; i < *hclen + 4; ++i) {
    auto len = bits(3);
    if (!len) return std::unexpected(len.error());
    lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(*len);
  }
  Huffman code_lengths;
  if (!build(code_lengths, lengths, 19)) return std::unexpected(corrupt("invalid code lengths"));
  // Both lists are read as one run, since a repeat may begin in the literal lengths and end in the
  // distance lengths.
  int total = literal_count + distance_count;
  int index = 0;
  std::fill(std::begin(lengths), std::end(lengths), 0);
  while (index < total) {
    auto symbol = decode(code_lengths);
    if (!symbol) return std::unexpected(symbol.error());
    if (*symbol < 16) {
      lengths[index++] = static_cast<std::uint8_t>(*symbol);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t repeat = 0;
    // 16 repeats the previous length 3 to 6 times; 17 writes 3 to 10 zeros and 18 writes 11 to
    // 138.
    if (*symbol == 16) {
      if (index == 0) return std::unexpected(corrupt("repeat without a length"));
      value = lengths[index - 1];
      auto extra = bits(2);
      if (!extra) return std::unexpected(extra.error());
      repeat = 3 + *extra;
    } else if (*symbol == 17) {
      auto extra = bits(3);
      if (!extra) return std::unexpected(extra.error());
      repeat = 3 + *extra;
    } else {
      auto extra = bits(7);
      if (!extra) return std::unexpected(extra.error());
      repeat = 11 + *extra;
    }
    // Checked before the copy, so a repeat cannot write past the two lists.
    if (index + static_cast<int>(repeat) > total) return std::unexpected(corrupt("too many lengths"));
    while (repeat-- > 0) lengths[index++] = value;
  }
  // Without a code for symbol 256 the block could not end.
  if (lengths[256] == 0) return std::unexpected(corrupt("no end-of-block code"));
  if (!build(literals_, lengths, literal_count)) return std::unexpected(corrupt("invalid literal lengths"));
  if (!build(distances_, lengths + literal_count, distance_count))
    return std::unexpected(corrupt("invalid distance lengths"));
  return {};
}

Status Deflate64Inflater::start_block() {
  auto header = bits(3);
  if (!header) return std::unexpected(header.error());
  // The lowest header bit marks the final block; the two bits above it give the type.
  last_block_ = (*header & 1) != 0;
  switch (*header >> 1) {
    case 0: {
      take(bit_count_ % 8);  // stored blocks start on a byte boundary
      // Whole bytes that were read ahead remain in the bit buffer, so stored data also go through
      // bits().
      auto len = bits(16);
      if (!len) return std::unexpected(len.error());
      auto nlen = bits(16);
      if (!nlen) return std::unexpected(nlen.error());
      // The length is followed by its complement: 5 comes with 0xFFFA.
      if ((*len ^ 0xFFFF) != *nlen) return std::unexpected(corrupt("stored block length mismatch"));
      stored_left_ = *len;
      state_ = State::Stored;
      return {};
    }
    case 1: {
      // The fixed code of the format. Its lengths fill the code space exactly, so build cannot
      // fail here. Symbols 286 and 287 receive codes but are refused when decoded.
      std::uint8_t lengths[288 + 32];
      for (int i = 0; i < 144; ++i) lengths[i] = 8;
      for (int i = 144; i < 256; ++i) lengths[i] = 9;
      for (int i = 256; i < 280; ++i) lengths[i] = 7;
      for (int i = 280; i < 288; ++i) lengths[i] = 8;
      for (int i = 0; i < 32; ++i) lengths[288 + i] = 5;
      build(literals_, lengths, 288);
      build(distances_, lengths + 288, 32);
      state_ = State::Codes;
      return {};
    }
    case 2: {
      auto tables = read_dynamic_tables();
      if (!tables) return tables;
      state_ = State::Codes;
      return {};
    }
    default: return std::unexpected(corrupt("invalid block type"));
  }
}

ReadResult Deflate64Inflater::read(std::span<std::uint8_t> out) {
  std::size_t n = 0;
  auto put = [&](std::uint8_t byte) {
    out[n++] = byte;
    window_[total_out_ & kWindowMask] = byte;
    ++total_out_;
  };
  while (n < out.size()) {
    switch (state_) {
      case State::Done: return n;
      case State::BlockHeader:
        // The flag belongs to the block just finished, so it is tested before another header is
        // read.
        if (last_block_) {
          state_ = State::Done;
          break;
        }
        if (auto started = start_block(); !started) return std::unexpected(started.error());
        break;
      case State::Stored: {
        if (stored_left_ == 0) {
          state_ = State::BlockHeader;
          break;
        }
        auto byte = bits(8);
        if (!byte) return std::unexpected(byte.error());
        put(static_cast<std::uint8_t>(*byte));
        --stored_left_;
        break;
      }
      case State::Codes: {
        if (copy_left_ > 0) {
          // Copied byte by byte because a match may overlap its own output: distance 1 and length
          // 5 repeat the last byte five times. put advances total_out_, so the source moves along.
          // At distance 65536 the source is the very slot about to be overwritten, and it is read
          // first.
          put(window_[(total_out_ - copy_distance_) & kWindowMask]);
          --copy_left_;
          break;
        }
        auto symbol = decode(literals_);
        if (!symbol) return std::unexpected(symbol.error());
        if (*symbol < 256) {
          put(static_cast<std::uint8_t>(*symbol));
          break;
        }
        if (*symbol == 256) {
          state_ = State::BlockHeader;
          break;
        }
        int length_code = *symbol - 257;
        if (length_code >= 29) return std::unexpected(corrupt("invalid length code"));
        auto length_extra = bits(kLengthExtra[length_code]);
        if (!length_extra) return std::unexpected(length_extra.error());
        auto distance_code = decode(distances_);
        if (!distance_code) return std::unexpected(distance_code.error());
        // The distance table has at most 32 symbols, so the code is within both distance arrays
        // without a check.
        auto distance_extra = bits(kDistanceExtra[*distance_code]);
        if (!distance_extra) return std::unexpected(distance_extra.error());
        std::uint32_t distance = kDistanceBase[*distance_code] + *distance_extra;
        // total_out_ counts the whole stream, not just this call, so a match may reach back into
        // bytes given out by earlier reads but not before the first.
        if (distance > total_out_) return std::unexpected(corrupt("distance before the start"));
        copy_left_ = kLengthBase[length_code] + *length_extra;
        copy_distance_ = distance;
        break;
      }
    }
  }
  return n;
}

}  // namespace ostrel::archive
