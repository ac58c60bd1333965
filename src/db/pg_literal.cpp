#include "db/pg_literal.h"

#include "db/exact_json.h"
#include "platform/text.h"

namespace ostrel::db {
namespace {

std::optional<json> shown(const json& v, char opening, bool (json::*is)() const noexcept) {
  if ((v.*is)()) return v;
  if (!v.is_string()) return std::nullopt;
  const std::string_view t = text::trim(v.get_ref<const std::string&>());
  if (t.empty() || t.front() != opening) return std::nullopt;
  json parsed = parse_exact(t);
  if (!(parsed.*is)()) return std::nullopt;
  return parsed;
}

// A member's text in the input forms: a text as it is, a boolean as true or false, anything else (a
// number, a JSON value for a json field) as its JSON text.
std::string member_text(const json& e) {
  if (e.is_string()) return e.get<std::string>();
  if (e.is_boolean()) return e.get<bool>() ? "true" : "false";
  return e.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Between double quotes, with a double quote and a backslash each behind a backslash: how arrays,
// hstore and records all read a quoted member.
void append_quoted(std::string& out, const std::string& text) {
  out.push_back('"');
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
}

}  // namespace

std::optional<json> shown_array(const json& v) {
  // PostgreSQL's own form may start with a bracket too ("[1:2]={1,2}"), but is no JSON.
  return shown(v, '[', &json::is_array);
}

std::optional<json> shown_object(const json& v) { return shown(v, '{', &json::is_object); }

void append_array_literal(std::string& out, const json& array, bool json_elements) {
  out.push_back('{');
  bool first = true;
  for (const auto& e : array) {
    if (!first) out.push_back(',');
    first = false;
    if (e.is_null()) {
      out += "NULL";
      continue;
    }
    if (e.is_array() && !json_elements) {
      append_array_literal(out, e, false);
      continue;
    }
    append_quoted(out, member_text(e));
  }
  out.push_back('}');
}

std::string hstore_literal(const json& object) {
  std::string out;
  for (const auto& [key, value] : object.items()) {
    if (!out.empty()) out += ", ";
    append_quoted(out, key);
    out += "=>";
    if (value.is_null()) out += "NULL";
    else append_quoted(out, member_text(value));
  }
  return out;
}

std::string record_literal(const json& object, const std::vector<std::string>& fields) {
  std::string out = "(";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    auto at = object.find(fields[i]);
    if (at == object.end() || at->is_null()) continue;
    if (at->is_array()) {
      std::string array;
      append_array_literal(array, *at, false);
      append_quoted(out, array);
    } else {
      append_quoted(out, member_text(*at));
    }
  }
  out.push_back(')');
  return out;
}

}  // namespace ostrel::db
