#include "db/my_cell.h"

#include "db/exact_json.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ostrel::db {
namespace {

// The fraction of a second with 3, 6 or 9 digits, the fewest that show it exactly; empty for zero.
std::string fraction(unsigned long micros) {
  if (micros == 0) return {};
  if (micros % 1000 == 0) return fmt::format(".{:03}", micros / 1000);
  return fmt::format(".{:06}", micros);
}

std::string date_text(const MYSQL_TIME& t) { return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day); }

std::string clock_text(const MYSQL_TIME& t, bool allow_long_hours) {
  std::string sign = allow_long_hours && t.neg ? "-" : "";
  return fmt::format("{}{:02}:{:02}:{:02}{}", sign, t.hour, t.minute, t.second, fraction(t.second_part));
}

// The value's bytes: the buffer may be longer than the value.
std::string_view value_bytes(const MyCell& c) {
  return std::string_view(c.bytes.data(), std::min<std::size_t>(c.length, c.bytes.size()));
}

}  // namespace

MyKind my_kind(const MYSQL_FIELD& f) {
  const bool is_unsigned = f.flags & UNSIGNED_FLAG;
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG: return is_unsigned ? MyKind::Unsigned : MyKind::Signed;
    case MYSQL_TYPE_YEAR: return MyKind::Year;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return MyKind::Decimal;
    case MYSQL_TYPE_FLOAT: return MyKind::Float;
    case MYSQL_TYPE_DOUBLE: return MyKind::Double;
    case MYSQL_TYPE_BIT: return MyKind::Bits;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP2: return MyKind::DateTime;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return MyKind::Date;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2: return MyKind::Time;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_JSON: return MyKind::Text;
    default: return MyKind::Other;  // GEOMETRY, NULL and anything newer
  }
}

std::string decimal_text(std::string_view digits) {
  std::string_view s = digits;
  std::string sign;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    if (s[0] == '-') sign = "-";
    s.remove_prefix(1);
  }
  auto point = s.find('.');
  if (point == std::string_view::npos) return std::string(digits);
  std::string_view whole = s.substr(0, point), frac = s.substr(point + 1);
  if (whole.find_first_not_of('0') != std::string_view::npos) return std::string(digits);
  auto first = frac.find_first_not_of('0');
  if (first == std::string_view::npos || first <= 5) return std::string(digits);
  std::string_view mantissa = frac.substr(first);
  std::string out = sign;
  out.push_back(mantissa[0]);
  if (mantissa.size() > 1) {
    out.push_back('.');
    out.append(mantissa.substr(1));
  }
  return out + "E-" + std::to_string(first + 1);
}

namespace {

// Hands the cell's value to the sink in its JSON form, so that the tree of my_cell and the text of
// append_my_cell cannot differ.
template <class Sink>
void visit_cell(const MyRow& row, std::size_t index, Sink& sink) {
  const MyColumn& col = row.columns[index];
  const MyCell& cell = row.cells[index];
  if (cell.is_null) return sink.null();
  auto exact_signed = [&](std::int64_t v) {
    if (v > kMaxSafeInteger || v < -kMaxSafeInteger) return sink.string(std::to_string(v));
    sink.integer(v);
  };
  auto exact_uns = [&](std::uint64_t v) {
    if (v > static_cast<std::uint64_t>(kMaxSafeInteger)) return sink.string(std::to_string(v));
    sink.unsigned_integer(v);
  };
  auto real = [&](double d) {
    if (!std::isfinite(d)) return sink.null();
    sink.real(d);
  };
  switch (col.kind) {
    case MyKind::Signed: return exact_signed(cell.integer);
    case MyKind::Unsigned: return exact_uns(static_cast<std::uint64_t>(cell.integer));
    case MyKind::Year: return sink.integer(cell.integer);
    case MyKind::Decimal: return sink.string(decimal_text(value_bytes(cell)));
    case MyKind::Float: return real(static_cast<double>(cell.single));
    case MyKind::Double: return real(cell.real);
    case MyKind::Bits: {
      std::uint64_t v = 0;
      for (unsigned char b : value_bytes(cell)) v = (v << 8) | b;
      if (col.bits <= 8) return sink.boolean(v != 0);
      return exact_uns(v);
    }
    case MyKind::DateTime: return sink.string(date_text(cell.time) + " " + clock_text(cell.time, false));
    case MyKind::Date: return sink.string(date_text(cell.time));
    case MyKind::Time: {
      MYSQL_TIME t = cell.time;
      t.hour += t.day * 24;  // a TIME beyond a day may come as days and hours
      return sink.string(clock_text(t, true));
    }
    case MyKind::Text: return sink.text(value_bytes(cell));
    case MyKind::Other: return sink.null();
  }
  sink.null();
}

struct TreeSink {
  json value;
  void null() { value = nullptr; }
  void string(std::string s) { value = std::move(s); }
  void text(std::string_view bytes) { value = text::repair_utf8(bytes); }
  void integer(std::int64_t v) { value = v; }
  void unsigned_integer(std::uint64_t v) { value = v; }
  void real(double v) { value = v; }
  void boolean(bool v) { value = v; }
};

}  // namespace

json my_cell(const MyRow& row, std::size_t index) {
  TreeSink sink;
  visit_cell(row, index, sink);
  return std::move(sink.value);
}

void append_my_cell(JsonOut& out, const MyRow& row, std::size_t index) { visit_cell(row, index, out); }

}  // namespace ostrel::db
