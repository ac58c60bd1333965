/*
 * Parses JSON while a parser callback keeps one set of member names per open object, so repeats
 * are seen before the library merges them. The callback only records what it finds; the result is
 * chosen after parsing: excess depth first, then malformed text, then a repeated name.
 */
#include "platform/json_unique.h"

#include "platform/json_read.h"

#include <fmt/format.h>

#include <set>
#include <vector>

namespace ostrel::json_unique {

std::expected<nlohmann::ordered_json, std::string> parse(std::string_view text) {
  using Event = nlohmann::ordered_json::parse_event_t;
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  bool found = false;
  bool too_deep = false;
  // Past the depth bound every value is discarded, so nothing deep is ever built (see json_read).
  auto watch = [&](int depth, Event event, nlohmann::ordered_json& value) {
    if (too_deep) return false;
    // The outermost container has depth 0, so with a bound of 512 the 513th nested one is refused.
    if ((event == Event::object_start || event == Event::array_start) && depth >= json_read::kMaxDepth) {
      too_deep = true;
      return false;
    }
    switch (event) {
      case Event::object_start: open_objects.emplace_back(); break;
      case Event::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Event::key:
        // In {"a":{"b":1},"b":2} the inner set is popped before the outer "b" arrives, so only
        // names within one object clash. The first clash is kept.
        if (!open_objects.empty() && !open_objects.back().insert(value.get<std::string>()).second && !found) {
          found = true;
          duplicate = value.get<std::string>();
        }
        break;
      default: break;
    }
    return true;
  };
  try {
    auto doc = nlohmann::ordered_json::parse(text.begin(), text.end(), watch);
    if (too_deep) return std::unexpected(fmt::format("JSON nested deeper than {} levels", json_read::kMaxDepth));
    if (found) return std::unexpected("duplicate field `" + duplicate + "`");
    return doc;
  } catch (const nlohmann::ordered_json::exception& e) {
    if (too_deep) return std::unexpected(fmt::format("JSON nested deeper than {} levels", json_read::kMaxDepth));
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace ostrel::json_unique
