#pragma once
// An answer already written as JSON text. A large answer (every row of a query) is written as its parts
// arrive instead of being held as a tree first; it travels to the bridge as a binary value of a subtype
// of its own, which the bridge and the command runner write out unchanged where the value's text goes.

#include "base/json.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

inline constexpr std::uint8_t kJsonTextSubtype = 0x4a;  // 'J'

// The text must be one well-formed JSON value in UTF-8.
inline json json_text(std::vector<std::uint8_t> text) { return json::binary(std::move(text), kJsonTextSubtype); }

// The text of a value made by json_text, or null for any other value.
inline const std::vector<std::uint8_t>* json_text_of(const json& value) {
  if (!value.is_binary()) return nullptr;
  const auto& b = value.get_binary();
  if (!b.has_subtype() || b.subtype() != kJsonTextSubtype) return nullptr;
  return &b;
}

// Whether the value is a json_text or an object with one among its members (at any depth of objects).
inline bool holds_json_text(const json& value) {
  if (json_text_of(value)) return true;
  if (!value.is_object()) return false;
  for (const auto& member : value) {
    if (holds_json_text(member)) return true;
  }
  return false;
}

// Appends the value's JSON text: a json_text unchanged, also as a member of an object (an event's
// payload written through the record codec holds its bulk so), anything else as nlohmann writes it
// (invalid UTF-8 replaced).
inline void append_json_value(std::string& out, const json& value) {
  if (const auto* text = json_text_of(value)) {
    out.append(reinterpret_cast<const char*>(text->data()), text->size());
    return;
  }
  if (!holds_json_text(value)) {
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  out.push_back('{');
  bool first = true;
  for (const auto& [key, member] : value.items()) {
    if (!first) out.push_back(',');
    first = false;
    out += json(key).dump(-1, ' ', false, json::error_handler_t::replace);
    out.push_back(':');
    append_json_value(out, member);
  }
  out.push_back('}');
}

}  // namespace ostrel
