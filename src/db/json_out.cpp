/*
 * Builds JSON text by appending to one byte buffer. The value writers format into a small local
 * array or take stretches of their input, and hand the pieces to raw, which calls reserve when the
 * block has no room left. Commas, colons and brackets are left to the caller, who puts them
 * between values.
 */
#include "db/json_out.h"

#include "platform/text.h"

#include <charconv>
#include <sys/mman.h>

namespace ostrel::db {

namespace {
constexpr std::size_t kHugePage = 2u << 20;
}

void JsonOut::reserve(std::size_t capacity) {
  if (capacity <= bytes.capacity()) return;
  // A new block, advised before anything is written into it, then the bytes so far copied over.
  std::vector<std::uint8_t> next;
  next.reserve(capacity);
  const auto start = reinterpret_cast<std::uintptr_t>(next.data());
  // Adding almost two pages before rounding down leaves at least the first 2 MiB alone and keeps
  // the advised range aligned: a block at 5 MiB with 10 MiB of room gives 8 MiB here and 14 MiB
  // below.
  const std::uintptr_t from = (start + 2 * kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t to = (start + capacity) & ~(kHugePage - 1);
  if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // only a hint
  next.insert(next.end(), bytes.begin(), bytes.end());
  bytes.swap(next);
}

void JsonOut::string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  raw('"');
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Plain bytes are copied as one run when an escape ends it; bytes from 0x80 up belong to UTF-8
    // sequences and pass unchanged.
    raw(s.substr(from, i - from));
    from = i + 1;
    switch (c) {
      case '"': raw("\\\""); break;
      case '\\': raw("\\\\"); break;
      case '\b': raw("\\b"); break;
      case '\f': raw("\\f"); break;
      case '\n': raw("\\n"); break;
      case '\r': raw("\\r"); break;
      case '\t': raw("\\t"); break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
        raw(std::string_view(esc, sizeof esc));
      }
    }
  }
  raw(s.substr(from));
  raw('"');
}

void JsonOut::text(std::string_view bytes) {
  if (ostrel::text::is_utf8(bytes)) return string(bytes);
  string(ostrel::text::repair_utf8(bytes));
}

void JsonOut::integer(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  raw(std::string_view(buf, r.ptr - buf));
}

void JsonOut::unsigned_integer(std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  raw(std::string_view(buf, r.ptr - buf));
}

void JsonOut::real(double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view written(buf, r.ptr - buf);
  raw(written);
  // 100 prints without a point and becomes 100.0, while 1e+22 is left as it is.
  if (written.find_first_of(".e") == std::string_view::npos) raw(".0");
}

}  // namespace ostrel::db
