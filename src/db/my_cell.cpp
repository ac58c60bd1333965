/*
 * Turns fetched MySQL cells into JSON, either as a tree value or as text appended to a buffer. A
 * column's type is first reduced to a kind, and that kind decides which member of the cell is read
 * and how it is formatted. Both outputs run through one template that calls a sink with the
 * finished value, so a change to a format is made there once. The raw bytes of a binary cell are
 * offered separately when its text form would lose them.
 */
#include "db/my_cell.h"

#include "db/exact_json.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>

namespace ostrel::db {
namespace {

// Dates and times are written digit by digit: a result may hold millions of them.

// At least `width` digits, zero-padded.
void put_digits(std::string& out, unsigned long v, int width) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  // The body runs at least once, so 0 still yields a digit; 7 with width 2 becomes 07. The width
  // is only a minimum, and 24 places hold the 20 digits of the largest 64-bit value.
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (end - p < width) *--p = '0';
  out.append(p, end);
}

// The fraction of a second with 3 or 6 digits, the fewest that show it exactly; nothing for zero.
void put_fraction(std::string& out, unsigned long micros) {
  if (micros == 0) return;
  out.push_back('.');
  // 120000 microseconds give .120 and 1500 give .001500; the padding keeps the leading zeros that
  // set the place value.
  if (micros % 1000 == 0) put_digits(out, micros / 1000, 3);
  else put_digits(out, micros, 6);
}

void put_date(std::string& out, const MYSQL_TIME& t) {
  put_digits(out, t.year, 4);
  out.push_back('-');
  put_digits(out, t.month, 2);
  out.push_back('-');
  put_digits(out, t.day, 2);
}

void put_clock(std::string& out, const MYSQL_TIME& t, bool allow_long_hours) {
  // The sign is written only for a TIME, which may be negative; hours past 99 keep all their
  // digits.
  if (allow_long_hours && t.neg) out.push_back('-');
  put_digits(out, t.hour, 2);
  out.push_back(':');
  put_digits(out, t.minute, 2);
  out.push_back(':');
  put_digits(out, t.second, 2);
  put_fraction(out, t.second_part);
}

std::string date_text(const MYSQL_TIME& t) {
  std::string out;
  put_date(out, t);
  return out;
}

std::string date_time_text(const MYSQL_TIME& t) {
  std::string out;
  out.reserve(32);
  put_date(out, t);
  out.push_back(' ');
  put_clock(out, t, false);
  return out;
}

std::string clock_text(const MYSQL_TIME& t, bool allow_long_hours) {
  std::string out;
  put_clock(out, t, allow_long_hours);
  return out;
}

// The value's bytes: the buffer may be longer than the value.
std::string_view value_bytes(const MyCell& c) {
  // The length is the one reported for the whole value and can exceed the buffer after a truncated
  // fetch, so the smaller of the two bounds the view.
  return std::string_view(c.bytes.data(), std::min<std::size_t>(c.length, c.bytes.size()));
}

}  // namespace

// The unsigned flag splits only the integer types. YEAR has a kind of its own, and text, blobs,
// ENUM, SET and JSON share one, since their cells are all read as bytes.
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
  // Any non-zero digit before the point keeps the plain form, as does a number without a point.
  if (whole.find_first_not_of('0') != std::string_view::npos) return std::string(digits);
  auto first = frac.find_first_not_of('0');
  // The index of the first non-zero digit is also the count of zeros after the point: 0.000001 has
  // five and stays plain. A zero such as 0.0000000 has no such digit and keeps its scale.
  if (first == std::string_view::npos || first <= 5) return std::string(digits);
  std::string_view mantissa = frac.substr(first);
  std::string out = sign;
  out.push_back(mantissa[0]);
  if (mantissa.size() > 1) {
    out.push_back('.');
    out.append(mantissa.substr(1));
  }
  // For -0.0000001200 the index is 6 and the mantissa 1200, which gives -1.200E-7; trailing zeros
  // stay because they carry the column's scale.
  return out + "E-" + std::to_string(first + 1);
}

namespace {

// Hands the cell's value to the sink in its JSON form, so that the tree of my_cell and the text of
// append_my_cell cannot differ.
template <class Sink>
void visit_cell(const MyRow& row, std::size_t index, Sink& sink) {
  // Columns and cells are parallel, and the index must be within both. Each path makes exactly one
  // call on the sink, so a cell always yields one value.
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
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(d)) return sink.null();
    sink.real(d);
  };
  switch (col.kind) {
    case MyKind::Signed: return exact_signed(cell.integer);
    // The cell holds the 64 bits in a signed member; the cast brings back the unsigned value, so a
    // stored -1 reads as 18446744073709551615 and goes out as a string.
    case MyKind::Unsigned: return exact_uns(static_cast<std::uint64_t>(cell.integer));
    case MyKind::Year: return sink.integer(cell.integer);
    case MyKind::Decimal: return sink.string(decimal_text(value_bytes(cell)));
    case MyKind::Float: return real(static_cast<double>(cell.single));
    case MyKind::Double: return real(cell.real);
    case MyKind::Bits: {
      std::uint64_t v = 0;
      // The bytes come most significant first: 0x01 0x02 gives 258. The loop variable is unsigned
      // so that bytes from 0x80 up are not sign-extended.
      for (unsigned char b : value_bytes(cell)) v = (v << 8) | b;
      if (col.bits <= 8) return sink.boolean(v != 0);
      return exact_uns(v);
    }
    case MyKind::DateTime: return sink.string(date_time_text(cell.time));
    case MyKind::Date: return sink.string(date_text(cell.time));
    case MyKind::Time: {
      MYSQL_TIME t = cell.time;
      // One day and 2 hours become 26:00:00. The sum is made on a copy, as the row is read-only.
      t.hour += t.day * 24;  // a TIME beyond a day may come as days and hours
      return sink.string(clock_text(t, true));
    }
    case MyKind::Text: return sink.text(value_bytes(cell));
    case MyKind::Other: return sink.null();
  }
  sink.null();
}

// Offers the same calls as JsonOut, which the template relies on; a new call used there must be
// added to both.
struct TreeSink {
  json value;
  void null() { value = nullptr; }
  void string(std::string s) { value = std::move(s); }
  // A name before :: is looked up among namespaces and types only, so this method does not hide
  // the text namespace.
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

std::optional<std::string_view> my_cell_raw(const MyRow& row, std::size_t index) {
  const MyCell& cell = row.cells[index];
  const MyColumn& column = row.columns[index];
  // The kind is tested first because other kinds, BIT among them, may also keep bytes that are not
  // text.
  if (column.kind != MyKind::Text || !column.binary || cell.is_null) return std::nullopt;
  std::string_view bytes = value_bytes(cell);
  if (text::is_utf8(bytes)) return std::nullopt;
  // The view points into the cell's own buffer, so it must be used or copied before that cell is
  // fetched into again.
  return bytes;
}

}  // namespace ostrel::db
