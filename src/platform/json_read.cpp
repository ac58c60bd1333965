#include "platform/json_read.h"

#include <fmt/format.h>

namespace ostrel::json_read {
namespace {

ParseError too_deep(int max_depth) {
  return {ParseError::Kind::TooDeep, fmt::format("JSON nested deeper than {} levels", max_depth)};
}

template <class Json>
std::expected<Json, ParseError> parse_limited(std::string_view text, int max_depth) {
  bool too_deep_seen = false;
  // The callback sees the depth of every value as it starts; past the limit each value is discarded,
  // so nothing deep is ever built, and the flag turns the whole parse into an error.
  typename Json::parser_callback_t limit = [&](int depth, typename Json::parse_event_t event, Json&) {
    if (too_deep_seen) return false;
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= max_depth) {
      too_deep_seen = true;
      return false;
    }
    return true;
  };
  try {
    Json document = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/true);
    if (too_deep_seen) return std::unexpected(too_deep(max_depth));
    return document;
  } catch (const typename Json::exception& e) {
    if (too_deep_seen) return std::unexpected(too_deep(max_depth));
    return std::unexpected(ParseError{ParseError::Kind::Malformed, e.what()});
  }
}

}  // namespace

std::expected<nlohmann::json, ParseError> parse(std::string_view text, int max_depth) {
  return parse_limited<nlohmann::json>(text, max_depth);
}

std::expected<nlohmann::ordered_json, ParseError> parse_ordered(std::string_view text, int max_depth) {
  return parse_limited<nlohmann::ordered_json>(text, max_depth);
}

}  // namespace ostrel::json_read
