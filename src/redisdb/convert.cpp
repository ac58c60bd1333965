/*
 * Turns parsed Redis replies into JSON, strings and number texts for the page. rv_to_json walks a
 * reply recursively and leans on rv_str for the names of map members, which in turn uses
 * double_text for doubles; flat_strings and score_json serve replies that are plain lists or
 * scores. The functions keep no state, and text from replies passes through repair_utf8 where it
 * may hold arbitrary bytes.
 */
#include "redisdb/convert.h"

#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <unordered_map>

namespace ostrel::redisdb {

using K = Value::Kind;

json rv_to_json(const Value& v) {
  switch (v.kind) {
    case K::Nil: return nullptr;
    case K::Integer: return v.integer;
    case K::Bulk:
    // JSON strings must be UTF-8, and nlohmann's dump throws on other bytes by default.
    case K::Simple: return text::repair_utf8(v.text);
    case K::Verbatim: {
      // "txt:" and the like: three letters of format and a colon.
      std::string_view body = v.text;
      if (body.size() >= 4 && body[3] == ':') body.remove_prefix(4);
      return text::repair_utf8(body);
    }
    // Stays text because it can exceed what a JSON integer or double holds exactly.
    case K::BigNumber: return v.text;
    case K::Double:
      // JSON has no infinity or NaN.
      if (!std::isfinite(v.number)) return nullptr;
      return v.number;
    case K::Boolean: return v.boolean;
    case K::Array:
    case K::Set: {
      json out = json::array();
      for (const auto& e : v.elems) out.push_back(rv_to_json(e));
      return out;
    }
    case K::Map: {
      json out = json::object();
      // Appended in one pass; different keys can still give one name (the integer 1 and the text "1"),
      // so an index of the names finds a repeat: it keeps its first place and takes the later value.
      auto& members = static_cast<json::object_t::Container&>(out.get_ref<json::object_t&>());
      members.reserve(v.elems.size() / 2);
      std::unordered_map<std::string, std::size_t> index;
      // Keys and values alternate; a last key without a value is left out.
      for (std::size_t i = 0; i + 1 < v.elems.size(); i += 2) {
        auto name = rv_str(v.elems[i]);
        // Kinds without a plain string form are named by their JSON text: a boolean key becomes
        // "true", an array key "[1,2]".
        std::string key = name ? *name : rv_to_json(v.elems[i]).dump();
        // members.size() is the place the new member is about to get. The index holds its own copy
        // of the name, so key can be moved from afterwards.
        auto [at, fresh] = index.emplace(key, members.size());
        if (fresh) members.emplace_back(std::move(key), rv_to_json(v.elems[i + 1]));
        else members[at->second].second = rv_to_json(v.elems[i + 1]);
      }
      return out;
    }
    case K::Attribute:
    case K::Push:
    case K::Error: return nullptr;
  }
  return nullptr;
}

std::optional<std::string> rv_str(const Value& v) {
  switch (v.kind) {
    case K::Integer: return std::to_string(v.integer);
    case K::Bulk:
    case K::Simple: return text::repair_utf8(v.text);
    case K::Double: return double_text(v.number);
    default: return std::nullopt;
  }
}

// An element with no string form becomes an empty string, so positions and the element count are
// kept. A reply that is not an array or set gives an empty list.
std::vector<std::string> flat_strings(const Value& v) {
  std::vector<std::string> out;
  if (v.kind != K::Array && v.kind != K::Set) return out;
  out.reserve(v.elems.size());
  for (const auto& e : v.elems) out.push_back(rv_str(e).value_or(std::string()));
  return out;
}

// Writes a double without an exponent. 1234.5 is 1.2345e+03 in scientific form: digits "12345",
// exponent 3, point 4, so "1234.5". 1.5e-7 has point -6 and gives "0.00000015"; 1e21 is a 1 and 21
// zeros.
std::string double_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // The shortest round-tripping digits in scientific form, then written out positionally.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars accepts a minus but no plus sign, so a "+" is stepped over first.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The value is 0.<digits> * 10^(exponent + 1).
  int point = exponent + 1;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  // Zero keeps its sign, so -0.0 is written as "-0".
  if (out == "0") negative = std::signbit(d);
  return negative ? "-" + out : out;
}

namespace {

// Folds only the first text; the second must be given in lower case.
bool iequals(std::string_view a, std::string_view b) { return text::to_lower_ascii(a) == b; }

// Decimal notation: digits with an optional fraction (or a fraction alone) and an optional exponent.
bool is_decimal(std::string_view s) {
  std::size_t i = 0, n = s.size();
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // "5." and ".5" pass, a lone "." does not.
  if (int_digits + frac_digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n;
}

}  // namespace

// Gives a score as a number where it is one: "+3.5" becomes 3.5, "-inf" becomes null and "abc"
// comes back as text.
json score_json(const std::string& text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (iequals(s, "inf") || iequals(s, "infinity") || iequals(s, "nan")) return nullptr;
  // Checked before from_chars, which would accept a second minus sign, as in "--5", or stop
  // quietly after a numeric start.
  if (!is_decimal(s)) return text;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Too large and too small share this error code and leave v unset, so the sign of the exponent
  // decides: 1e-400 becomes 0, 1e400 becomes null.
  if (ec == std::errc::result_out_of_range) {
    auto e = s.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    if (!tiny) return nullptr;  // beyond the largest double: an infinity
    v = 0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return text;
  }
  return negative ? -v : v;
}

}  // namespace ostrel::redisdb
