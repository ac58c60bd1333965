#pragma once
// Reading JSON documents whose format gives every member one meaning: nlohmann-json keeps the last of
// two members with the same name without a word, so a file with a doubled key would be read as valid.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::json_unique {

// The parsed document with its members in file order, or the reader's message when the text is not
// JSON, nests deeper than json_read's bound ("JSON nested deeper than 512 levels", refused before a deep
// value is built) or an object (at any depth) names a member twice ("duplicate field `name`").
std::expected<nlohmann::ordered_json, std::string> parse(std::string_view text);

}  // namespace ostrel::json_unique
