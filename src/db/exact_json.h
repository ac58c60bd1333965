#pragma once
// JSON numbers that the page can read without losing digits. A JavaScript number holds integers only up
// to ±(2^53−1) and about 17 significant digits, so a value beyond that travels as a string with its
// exact digits instead; everything else stays a number.

#include "base/json.h"
#include "db/json_out.h"

#include <cstdint>
#include <string_view>

namespace ostrel::db {

inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 − 1

json exact_integer(std::int64_t value);
json exact_unsigned(std::uint64_t value);

// The number written as `text` (a JSON or SQL numeric literal): a JSON number when a double holds it
// exactly (12.50 gives 12.5), else the text unchanged.
json exact_number(double value, std::string_view text);

// Parses a JSON text keeping every number exact as above, also one beyond the double range. A text that
// does not parse gives null.
json parse_exact(std::string_view text);

// Copies a JSON text into `out` with each number that does not read exactly (as above) written as a
// string of its digits; gives the number of members of the outermost object or array.
std::size_t copy_exact(std::string_view in, JsonOut& out);

}  // namespace ostrel::db
