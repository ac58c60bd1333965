#include "db/exact_json.h"

#include <charconv>
#include <optional>
#include <cmath>
#include <string>

namespace ostrel::db {
namespace {

// A decimal number reduced to its significant digits and the power of ten of the last one, so that
// two spellings of one value compare equal ("12.50" and "1.25e1" both give 125, -1).
struct Canonical {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; empty for zero
  long exponent = 0;
  bool operator==(const Canonical&) const = default;
};

std::optional<Canonical> canonical(std::string_view s) {
  Canonical c;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) c.negative = s[i++] == '-';
  long exponent = 0;
  bool seen_digit = false, in_fraction = false;
  for (; i < s.size(); ++i) {
    char ch = s[i];
    if (ch >= '0' && ch <= '9') {
      seen_digit = true;
      if (!(c.digits.empty() && ch == '0')) c.digits.push_back(ch);
      if (in_fraction) --exponent;
    } else if (ch == '.' && !in_fraction) {
      in_fraction = true;
    } else if (ch == 'e' || ch == 'E') {
      long e = 0;
      auto r = std::from_chars(s.data() + i + 1 + (i + 1 < s.size() && s[i + 1] == '+'), s.data() + s.size(), e);
      if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
      exponent += e;
      break;
    } else {
      return std::nullopt;
    }
  }
  if (!seen_digit) return std::nullopt;
  // Leading zeros of the fraction were skipped without a digit kept; the exponent already counts them.
  while (!c.digits.empty() && c.digits.back() == '0') {
    c.digits.pop_back();
    ++exponent;
  }
  if (c.digits.empty()) return Canonical{};
  c.exponent = exponent;
  return c;
}

class ExactSax : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<json>;
  explicit ExactSax(json& root) : Base(root, /*allow_exceptions=*/false) {}
  bool number_integer(json::number_integer_t v) {
    if (v > kMaxSafeInteger || v < -kMaxSafeInteger) return Base::string(*new_text(std::to_string(v)));
    return Base::number_integer(v);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (v > static_cast<std::uint64_t>(kMaxSafeInteger)) return Base::string(*new_text(std::to_string(v)));
    return Base::number_unsigned(v);
  }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    json n = exact_number(v, s);
    if (n.is_string()) return Base::string(*new_text(n.get<std::string>()));
    return Base::number_float(v, s);
  }

 private:
  json::string_t* new_text(std::string s) {
    scratch_ = std::move(s);
    return &scratch_;
  }
  json::string_t scratch_;
};

bool number_char(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Whether a JSON number token reads as exactly what it says, as parse_exact decides.
bool reads_exactly(std::string_view token) {
  if (token.find_first_of(".eE") == std::string_view::npos) {
    const std::size_t digits = token.size() - (token.front() == '-');
    if (digits <= 15) return true;
    std::int64_t v = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), v);
    return r.ec == std::errc() && r.ptr == token.data() + token.size() && v <= kMaxSafeInteger && v >= -kMaxSafeInteger;
  }
  double v = 0;
  auto r = std::from_chars(token.data(), token.data() + token.size(), v);
  if (r.ec != std::errc() || r.ptr != token.data() + token.size()) return false;
  return exact_number(v, token).is_number();
}

}  // namespace

// Counts the members of the outermost object or array as the commas at its level plus one.
std::size_t copy_exact(std::string_view in, JsonOut& out) {
  std::size_t from = 0, depth = 0, commas = 0;
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    if (c == '"') {
      for (++i; i < in.size(); ++i) {
        if (in[i] == '\\') ++i;
        else if (in[i] == '"') break;
      }
      ++i;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++i;
    } else if (c == '}' || c == ']') {
      --depth;
      ++i;
    } else if (c == ',') {
      if (depth == 1) ++commas;
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i;
      while (end < in.size() && number_char(in[end])) ++end;
      std::string_view token = in.substr(i, end - i);
      if (!reads_exactly(token)) {
        out.raw(in.substr(from, i - from));
        out.raw('"');
        out.raw(token);
        out.raw('"');
        from = end;
      }
      i = end;
    } else {
      ++i;
    }
  }
  out.raw(in.substr(from));
  return commas + 1;
}

json exact_integer(std::int64_t value) {
  if (value > kMaxSafeInteger || value < -kMaxSafeInteger) return std::to_string(value);
  return value;
}

json exact_unsigned(std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(kMaxSafeInteger)) return std::to_string(value);
  return value;
}

json exact_number(double value, std::string_view text) {
  if (!std::isfinite(value)) return std::string(text);
  // An integer beyond ±(2^53−1) stays text even when a double happens to hold it (2^64 does): a reader
  // could not tell it from its neighbours.
  const bool integer = text.find_first_of(".eE") == std::string_view::npos;
  if (integer && std::fabs(value) > static_cast<double>(kMaxSafeInteger)) return std::string(text);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  auto shortest = canonical(std::string_view(buf, r.ptr - buf));
  auto written = canonical(text);
  if (!written || !shortest) return std::string(text);
  if (written->digits.empty() && shortest->digits.empty()) return value;  // zero, whatever its spelling
  if (*written == *shortest) return value;
  return std::string(text);
}

namespace {

std::optional<json> parse_with_exact_numbers(std::string_view text) {
  json root;
  ExactSax sax(root);
  if (!json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true)) return {};
  if (sax.is_errored()) return {};
  return root;
}

}  // namespace

json parse_exact(std::string_view text) {
  if (auto parsed = parse_with_exact_numbers(text)) return std::move(*parsed);
  // The reader gives up on a number beyond the double range (a numeric of 400 digits) instead of handing
  // it over; written as a string first, such a number keeps its digits and the rest of the text its form.
  JsonOut quoted;
  copy_exact(text, quoted);
  auto parsed = parse_with_exact_numbers(
      std::string_view(reinterpret_cast<const char*>(quoted.bytes.data()), quoted.bytes.size()));
  return parsed ? std::move(*parsed) : json(nullptr);
}

}  // namespace ostrel::db
