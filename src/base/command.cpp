#include "base/command.h"

#include "platform/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace ostrel {

std::string json_type_name(const json& value) {
  // nlohmann names an unsigned or float number "number" too, which is what the texts want.
  return value.type_name();
}

std::optional<std::string> Call::header(std::string_view name) const {
  auto it = headers.find(text::to_lower_ascii(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::string Call::invalid(std::string_view key, std::string_view message) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, name, message);
}

bool declares(ArgSpec spec, std::string_view key, bool optional) {
  while (!spec.empty()) {
    auto end = spec.find(' ');
    auto word = spec.substr(0, end);
    spec = end == std::string_view::npos ? std::string_view() : spec.substr(end + 1);
    bool word_optional = word.ends_with('?');
    if (word_optional) word.remove_suffix(1);
    if (word == key) return word_optional == optional;
  }
  return false;
}

std::expected<const json*, std::string> Call::lookup(std::string_view key, bool optional) const {
  if (declared && !declares(*declared, key, optional)) {
    // A fault of the program, not of the caller: the handler reads a key its row does not declare.
    return std::unexpected(fmt::format("command {} reads the {} argument `{}`, which its row does not declare as such",
                                       name, optional ? "optional" : "required", key));
  }
  if (is_bytes()) {
    return std::unexpected(invalid(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", name, key)));
  }
  const json& args = std::get<json>(payload);
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  if (optional) return nullptr;
  return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", name, key)));
}

}  // namespace ostrel
