#pragma once
// A JSON text written piece by piece into a byte buffer, for answers too large to build as a tree first.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ostrel::db {

struct JsonOut {
  std::vector<std::uint8_t> bytes;

  // Room for `capacity` bytes in all. Beyond its first 2 MiB, a large buffer is written into huge pages
  // where the system allows them: every small page written for the first time costs a fault, and the
  // answer of a million rows touches tens of thousands of them, which took longer than writing the rows.
  void reserve(std::size_t capacity);

  void raw(std::string_view s) {
    if (bytes.capacity() - bytes.size() < s.size()) reserve(std::max(2 * bytes.capacity(), bytes.size() + s.size()));
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    bytes.insert(bytes.end(), p, p + s.size());  // no zeroing first, as resize would
  }
  void raw(char c) {
    if (bytes.size() == bytes.capacity()) reserve(std::max<std::size_t>(2 * bytes.capacity(), 64));
    bytes.push_back(static_cast<std::uint8_t>(c));
  }

  // A string value: quoted, with the escapes JSON needs. `s` must be valid UTF-8.
  void string(std::string_view s);
  // Bytes as a string value, each invalid UTF-8 sequence replaced by U+FFFD.
  void text(std::string_view bytes);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  // A finite double in its shortest exact form, with ".0" when it would read as an integer (as
  // nlohmann-json writes it).
  void real(double v);
  void boolean(bool v) { raw(v ? std::string_view("true") : std::string_view("false")); }
  void null() { raw(std::string_view("null")); }
};

}  // namespace ostrel::db
