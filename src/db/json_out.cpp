#include "db/json_out.h"

#include "platform/text.h"

#include <charconv>

namespace ostrel::db {

void JsonOut::string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  raw('"');
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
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
  if (written.find_first_of(".e") == std::string_view::npos) raw(".0");
}

}  // namespace ostrel::db
