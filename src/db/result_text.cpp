#include "db/result_text.h"

#include "db/exact_json.h"
#include "db/my_cell.h"
#include "platform/text.h"

#include <charconv>
#include <cstdlib>

namespace ostrel::db {
namespace {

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

// Copies a JSON text into `out`, each number token that does not read exactly written as a string, and
// gives the number of members of the outermost object or array (commas at its level plus one).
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

}  // namespace

// Address space for a large answer, taken at once: pages count only once written, and growing a buffer
// by doubling would copy (and fault in) every page written before once more.
constexpr std::size_t kReserved = 64u << 20;

ResultText::ResultText() { out_.reserve(kReserved); }

void ResultText::begin(const std::vector<std::string>& columns) {
  out_.raw(R"({"columns":[)");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out_.raw(',');
    out_.text(columns[i]);
  }
  out_.raw(R"(],"rows":[)");
  begun_ = true;
}

void ResultText::pg_row(std::string_view row) {
  if (first_row_) {
    // The first row names the columns. A row object with a key twice (two result columns of one name)
    // holds fewer keys than members: such rows go through the parser, which keeps one of each.
    json parsed = parse_exact(row);
    std::vector<std::string> columns;
    if (parsed.is_object())
      for (const auto& [key, value] : parsed.items()) columns.push_back(key);
    JsonOut probe;
    pg_copy_ = parsed.is_object() && !row.empty() && row.front() == '{' && copy_exact(row, probe) == parsed.size();
    begin(columns);
  } else {
    out_.raw(',');
  }
  first_row_ = false;
  if (pg_copy_) {
    copy_exact(row, out_);
  } else {
    out_.raw(parse_exact(row).dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

void ResultText::my_row(const std::vector<std::string>& names, const MyRow& row) {
  if (first_row_) {
    begin(names);
    for (std::size_t c = 0; c < names.size(); ++c) {
      std::size_t last = c;
      bool seen = false;
      for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k] != names[c]) continue;
        if (k < c) seen = true;
        last = k;
      }
      if (seen) continue;
      JsonOut key;
      key.raw(my_slots_.empty() ? '{' : ',');
      key.text(names[c]);
      key.raw(':');
      my_slots_.emplace_back(std::string(key.bytes.begin(), key.bytes.end()), last);
    }
  } else {
    out_.raw(',');
  }
  first_row_ = false;
  if (my_slots_.empty()) out_.raw('{');
  for (const auto& [key, column] : my_slots_) {
    out_.raw(key);
    append_my_cell(out_, row, column);
  }
  out_.raw('}');
}

std::vector<std::uint8_t> ResultText::finish(std::optional<std::int64_t> total) && {
  if (!begun_) begin({});
  out_.raw(R"(],"affected":null,"total":)");
  if (total) out_.integer(*total);
  else out_.null();
  out_.raw('}');
  return std::move(out_.bytes);
}

}  // namespace ostrel::db
