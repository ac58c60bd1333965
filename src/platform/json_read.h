#pragma once
// Reading JSON that comes from outside the program: a page, a file or the network.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::json_read {

// How deeply arrays and objects may nest. Serialising and copying a document recurse once per level, so
// a document of a few hundred thousand brackets would overflow the stack of whichever thread touched it.
inline constexpr int kMaxDepth = 512;

struct ParseError {
  enum class Kind { Malformed, TooDeep } kind;
  // "JSON nested deeper than 512 levels", or the parser's description of what is malformed.
  std::string message;
};

// Parses the text as one JSON document whose arrays and objects nest at most max_depth levels; the
// document is returned by value (move it on). Never throws.
std::expected<nlohmann::json, ParseError> parse(std::string_view text, int max_depth = kMaxDepth);
// The same, keeping the members of every object in the order they were read.
std::expected<nlohmann::ordered_json, ParseError> parse_ordered(std::string_view text, int max_depth = kMaxDepth);

}  // namespace ostrel::json_read
