#pragma once
// How the loosely typed values of the service are read: the saved connection profile of a job (`Conn`),
// the job's own arguments, and a command line given as one text.

#include "base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::agent {

// A fetched connection profile: `data` is its connectionData (a JSON text parsed, a text that is not JSON
// kept as the text), `record` the whole profile. A member is looked up in data when data is an object
// that has it, whatever its value; only otherwise in the record.
struct Conn {
  json data;
  json record;

  static Conn from_record(json record);

  std::optional<std::string> s(std::string_view name) const;   // a non-empty text, or a number's JSON text
  std::optional<std::int64_t> n(std::string_view name) const;  // an integer, or a decimal integer text
  bool b(std::string_view name) const;                         // JSON true only

 private:
  const json* member(std::string_view name) const;
};

// A decimal integer text: an optional sign and one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> int_text(std::string_view text);

// An integer number within the signed 64-bit range or an integer text; else absent.
std::optional<std::int64_t> int_value(const json& value);

// The member of the job's args read as an integer (like Conn::n) or as a text (texts only).
std::optional<std::int64_t> arg_n(const json& args, std::string_view name);
std::optional<std::string> arg_s(const json& args, std::string_view name);

// Whether the code point is Unicode White_Space.
bool is_white_space(char32_t c);

// Splits a command line into words, shell-like: quotes group (and a backslash escapes inside them),
// white space separates, a pair of quotes with nothing between gives one empty word.
std::vector<std::string> split_cmd(std::string_view line);

// The code points of a UTF-8 text (invalid bytes read as U+FFFD), each with its byte length.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::vector<CodePoint> code_points(std::string_view text);

}  // namespace ostrel::agent
