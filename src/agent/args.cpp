/*
 * Reads values whose JSON type cannot be relied on, and answers with an empty optional where a
 * value is absent or unusable. Digits are parsed in int_text; int_value puts the JSON number types
 * in front of it, and the profile and argument readers add only the lookup of the member. Command
 * lines are split over decoded code points, whose byte lengths are used to copy the original bytes
 * into the words.
 */
#include "agent/args.h"

#include "platform/service_answer.h"

#include <limits>

namespace ostrel::agent {

Conn Conn::from_record(json record) {
  Conn c;
  if (record.is_object()) {
    auto it = record.find("connectionData");
    if (it != record.end()) {
      if (it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        // A text that does not parse leaves data as a JSON string, so member then looks only in
        // the record.
        auto parsed = service_answer::parse_ordered(text);
        c.data = parsed ? std::move(*parsed) : json(text);
      } else {
        c.data = std::move(*it);  // moved, not copied: the record keeps a null in its place
      }
    }
  }
  // The record is moved last because `it` and `text` refer into it up to here.
  c.record = std::move(record);
  return c;
}

const json* Conn::member(std::string_view name) const {
  if (data.is_object()) {
    auto it = data.find(name);
    // A null found here still hides the record's member: with "port" null in data and 22 in the
    // record, n("port") is absent.
    if (it != data.end()) return &*it;
  }
  if (record.is_object()) {
    auto it = record.find(name);
    if (it != record.end()) return &*it;
  }
  return nullptr;
}

std::optional<std::string> Conn::s(std::string_view name) const {
  const json* v = member(name);
  if (!v) return std::nullopt;
  if (v->is_string()) {
    const auto& text = v->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
  }
  // The number 22 reads as "22"; a boolean, null, array or object reads as absent.
  if (v->is_number()) return v->dump();
  return std::nullopt;
}

std::optional<std::int64_t> Conn::n(std::string_view name) const {
  const json* v = member(name);
  return v ? int_value(*v) : std::nullopt;
}

bool Conn::b(std::string_view name) const {
  const json* v = member(name);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::int64_t> int_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate towards the negative side, which holds one more value than the positive one.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const int digit = ch - '0';
    // Tests before multiplying, since signed overflow is undefined. The division rounds towards
    // zero, which gives the exact bound: after 922337203685477580 a digit 8 still fits and reaches
    // kMin, while a 9 is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // 9223372036854775808 without a minus sign ends at kMin, which has no positive counterpart.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<std::int64_t> int_value(const json& v) {
  // Unsigned values must be tested first: is_number_integer is true for them too, and reading one
  // above the signed maximum as signed would change its value.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) return int_text(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::int64_t> arg_n(const json& args, std::string_view name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  return it == args.end() ? std::nullopt : int_value(*it);
}

std::optional<std::string> arg_s(const json& args, std::string_view name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  // Unlike Conn::s, an empty text is returned as it is and a number is not turned into text.
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<CodePoint> code_points(std::string_view s) {
  std::vector<CodePoint> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length. A continuation byte in this place gives 0 and is
    // treated as invalid.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      // An invalid byte uses up exactly one byte, so the lengths add up to the size of the text.
      // split_cmd relies on that to keep its offset in step.
      out.push_back({0xFFFD, 1});
      ++i;
      continue;
    }
    out.push_back({cp, len});
    i += len;
  }
  return out;
}

std::vector<std::string> split_cmd(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  std::optional<char> quote;
  // Set once a word has begun, even if it is still empty: a "" b gives three words, the middle one
  // empty.
  bool started = false;
  bool escaped = false;
  std::size_t at = 0;
  for (const auto& cp : code_points(line)) {
    const std::string_view piece = line.substr(at, cp.length);
    at += cp.length;
    if (quote) {
      // A backslash escapes only inside quotes, where it is dropped and the next character is
      // taken literally: "a\"b" gives a"b. Outside quotes it is ordinary text, so C:\dir stays
      // whole.
      if (escaped) {
        word += piece;
        escaped = false;
      } else if (cp.value == static_cast<char32_t>(*quote)) {
        quote.reset();
      } else if (cp.value == U'\\') {
        escaped = true;
      } else {
        word += piece;
      }
      continue;
    }
    if (is_white_space(cp.value)) {
      if (!word.empty() || started) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word.
      word.clear();
      started = false;
    } else if (cp.value == U'\'' || cp.value == U'"') {
      quote = static_cast<char>(cp.value);
      started = true;
    } else {
      word += piece;
      started = true;
    }
  }
  // A quote that is never closed runs to the end of the line, and what was gathered becomes the
  // last word.
  if (!word.empty() || started) words.push_back(std::move(word));
  return words;
}

}  // namespace ostrel::agent
