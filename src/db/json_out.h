#pragma once
// A JSON text written piece by piece into a byte buffer, for answers too large to build as a tree first.

#include <cstdint>
#include <string_view>
#include <vector>

namespace ostrel::db {

struct JsonOut {
  std::vector<std::uint8_t> bytes;

  void raw(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    bytes.insert(bytes.end(), p, p + s.size());  // no zeroing first, as resize would
  }
  void raw(char c) { bytes.push_back(static_cast<std::uint8_t>(c)); }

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
