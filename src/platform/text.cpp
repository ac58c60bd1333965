/*
 * Checks, repairs and trims UTF-8 text, and converts ASCII case and hex. One decoder,
 * valid_sequence, decides what is valid for repair_utf8, utf8_prefix and trim, and is_utf8 follows
 * from the prefix length, so they agree on every byte. No state is kept between calls; trim
 * returns a view into its input, which must outlive it.
 */
#include "platform/text.h"

#include <cstdint>

namespace ostrel::text {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 with `consumed` set to the bytes of the maximal
// invalid subpart to replace.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& consumed) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  consumed = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // The lead byte fixes how many bytes follow and narrows the range of the first of them. That
  // shuts out overlong forms (E0 80, F0 80), surrogates (ED A0) and values above U+10FFFF (F4 90);
  // C0, C1 and F5 upwards never lead.
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) need = 2, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    std::uint8_t t = b(i + k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    // Counts the bytes accepted so far, so that E2 82 41 fails with consumed at 2: repair_utf8
    // writes one U+FFFD for E2 82 and then reads 41 as "A".
    consumed = k + 1;
  }
  return need + 1;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t consumed;
    std::size_t n = valid_sequence(s, i, consumed);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // At least 1 even on failure, so the loop always advances.
      i += consumed;
    }
  }
  return out;
}

std::size_t utf8_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t consumed;
    std::size_t n = valid_sequence(s, i, consumed);
    if (!n) break;
    i += n;
  }
  return i;
}

bool is_utf8(std::string_view s) { return utf8_prefix(s) == s.size(); }

std::string_view trim(std::string_view s) {
  // Decodes from both ends; the input is taken as UTF-8 (invalid bytes are never white space).
  auto decode_at = [&](std::size_t i, std::size_t& len) -> char32_t {
    std::size_t consumed;
    len = valid_sequence(s, i, consumed);
    // An invalid byte is taken as one U+FFFD, which is no white space and so stops the trimming.
    if (!len) {
      len = 1;
      return 0xFFFD;
    }
    auto c = static_cast<std::uint8_t>(s[i]);
    if (len == 1) return c;
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    char32_t v = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
    return v;
  };
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len;
    if (!is_space(decode_at(start, len))) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Steps back over at most three continuation bytes to the possible lead. For E3 80 80 (U+3000)
    // at the end, k goes from the last byte to E3 and all three are cut.
    std::size_t k = end - 1;
    while (k > start && (static_cast<std::uint8_t>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    std::size_t len;
    char32_t c = decode_at(k, len);
    // A sequence that stops short of the end leaves stray continuation bytes behind it, so nothing
    // more is trimmed.
    if (k + len != end || !is_space(c)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_upper_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  // Two digits make one byte, so an odd length cannot be hex; the check also keeps hex[i + 1] in
  // range. Empty text gives an empty string, not nullopt.
  if (hex.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace ostrel::text
