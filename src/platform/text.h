#pragma once
// Text helpers shared by the areas.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::text {

// The text with every invalid UTF-8 sequence replaced by U+FFFD (one replacement per maximal invalid
// subpart, as the Unicode standard recommends).
std::string repair_utf8(std::string_view bytes);

// Whether the bytes are valid UTF-8.
bool is_utf8(std::string_view bytes);

// The length of the longest prefix that is valid UTF-8: everything before the first invalid or
// incomplete sequence.
std::size_t utf8_prefix(std::string_view bytes);

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);

// ASCII lower and upper case; other bytes stay as they are.
std::string to_lower_ascii(std::string_view s);
std::string to_upper_ascii(std::string_view s);
// Whether every byte is ASCII (below 0x80).
bool is_ascii(std::string_view s);

// Bytes as lower-case hex, two digits a byte: how a name that is not UTF-8 (a Redis key, a remote file
// name) travels to the page and back.
std::string to_hex(std::string_view bytes);
// The bytes of a hex text (either case), or nothing when it is not hex.
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace ostrel::text
