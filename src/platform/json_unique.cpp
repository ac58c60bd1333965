#include "platform/json_unique.h"

#include <set>
#include <vector>

namespace ostrel::json_unique {

std::expected<nlohmann::ordered_json, std::string> parse(std::string_view text) {
  using Event = nlohmann::ordered_json::parse_event_t;
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  bool found = false;
  auto watch = [&](int, Event event, nlohmann::ordered_json& value) {
    switch (event) {
      case Event::object_start:
        open_objects.emplace_back();
        break;
      case Event::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Event::key:
        if (!open_objects.empty() && !open_objects.back().insert(value.get<std::string>()).second && !found) {
          found = true;
          duplicate = value.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    auto doc = nlohmann::ordered_json::parse(text.begin(), text.end(), watch);
    if (found) return std::unexpected("duplicate field `" + duplicate + "`");
    return doc;
  } catch (const nlohmann::ordered_json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace ostrel::json_unique
