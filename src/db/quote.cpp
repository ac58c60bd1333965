/*
 * Turns names and JSON values into SQL text by wrapping them in a quote character and doubling
 * that character inside.
 */
#include "db/quote.h"

namespace ostrel::db {
namespace {

std::string quoted(std::string_view text, char quote, bool double_backslash) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(quote);
  for (char c : text) {
    // As a MySQL string, a\'b becomes 'a\\''b': undoubled, the backslash would escape the quote
    // after it.
    if (c == quote || (double_backslash && c == '\\')) out.push_back(c);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

}  // namespace

std::string ident(bool mysql, std::string_view name) { return quoted(name, mysql ? '`' : '"', false); }

std::string lit(bool mysql, const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "NULL";
    case json::value_t::boolean: return value.get<bool>() ? "TRUE" : "FALSE";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return value.dump();
    case json::value_t::string: return quoted(value.get_ref<const std::string&>(), '\'', mysql);
    // With the default handler, dump throws on invalid UTF-8; replace substitutes U+FFFD instead.
    default: return quoted(value.dump(-1, ' ', false, json::error_handler_t::replace), '\'', mysql);
  }
}

}  // namespace ostrel::db
