#pragma once
// How replies become JSON and text for the page and the agent.

#include "base/json.h"
#include "redisdb/resp.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::redisdb {

// The reply as JSON: nil null, integers and finite doubles numbers, strings texts (invalid UTF-8
// replaced), arrays and sets arrays, maps objects; attributes, pushes, errors and non-finite doubles null.
json rv_to_json(const Value& v);

// The reply's single text, for the kinds that have one (integer, bulk, simple string, double).
std::optional<std::string> rv_str(const Value& v);

// For an array or a set, the text of each element (the empty text where an element has none); else empty.
std::vector<std::string> flat_strings(const Value& v);

// The shortest positional decimal text that reads back as the same double ("2.5", "100", "0.001"),
// "NaN", "inf" or "-inf".
std::string double_text(double d);

// A sorted-set score as JSON: a finite number, null for an infinity or NaN, or the text itself when it
// does not read as a double.
json score_json(const std::string& text);

}  // namespace ostrel::redisdb
