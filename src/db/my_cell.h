#pragma once
// MySQL/MariaDB result cells and their JSON form.

#include "base/json.h"
#include "db/json_out.h"

#include <mysql.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ostrel::db {

// How a column's cells are read, decided once from the column's description.
enum class MyKind { Signed, Unsigned, Year, Decimal, Float, Double, Bits, DateTime, Date, Time, Text, Other };

struct MyColumn {
  std::string name;
  MyKind kind = MyKind::Other;
  unsigned long bits = 0;  // width of a BIT column
  bool binary = false;     // bytes, not text in the connection's character set (which is valid UTF-8)
};

// One fetched cell. Which member holds the value depends on the column's kind.
struct MyCell {
  my_bool is_null = 0;
  my_bool error = 0;
  unsigned long length = 0;
  std::int64_t integer = 0;
  float single = 0;
  double real = 0;
  MYSQL_TIME time{};
  std::string bytes;  // text, decimal digits and BIT bytes: the first `length` of them
};

struct MyRow {
  std::span<const MyColumn> columns;
  std::span<const MyCell> cells;
};

// The kind of a column from its server description.
MyKind my_kind(const MYSQL_FIELD& field);

// The cell at `index` as JSON. Never fails: SQL NULL and unreadable kinds give null. Integers (also
// UNSIGNED and YEAR) and BIT wider than 8 are numbers, a string beyond ±(2^53−1); BIT up to 8 is a
// boolean; DECIMAL is its text with the server's scale; FLOAT and DOUBLE numbers (NaN and infinities
// null); DATETIME and TIMESTAMP "2024-01-31 13:05:09[.fff]", DATE "2024-01-31", TIME "13:05:09[.fff]";
// text, JSON, ENUM, SET and bytes a string with invalid UTF-8 replaced by U+FFFD.
json my_cell(const MyRow& row, std::size_t index);
// The same value written as JSON text.
void append_my_cell(JsonOut& out, const MyRow& row, std::size_t index);

// The bytes of a cell whose text form had to replace invalid UTF-8 (a BINARY or BLOB value): the page
// carries them beside the text to name the row by them. Nothing for any other cell.
std::optional<std::string_view> my_cell_raw(const MyRow& row, std::size_t index);

// DECIMAL digits as the server sent them, in exponential notation with a capital E when more than
// five zeros stand between the point and the first significant digit ("0.00000012" gives "1.2E-7").
std::string decimal_text(std::string_view digits);

}  // namespace ostrel::db
