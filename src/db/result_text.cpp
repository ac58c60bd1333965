#include "db/result_text.h"

#include "db/exact_json.h"
#include "db/my_cell.h"
#include "platform/text.h"

#include <algorithm>

namespace ostrel::db {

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
  out_.raw('\n');
  first_row_ = false;
  const auto start = out_.bytes.size();
  if (pg_copy_) {
    copy_exact(row, out_);
  } else {
    out_.raw(parse_exact(row).dump(-1, ' ', false, json::error_handler_t::replace));
  }
  // A json or jsonb cell comes as the server keeps its text, line breaks between members included; in
  // JSON a raw line break is only ever white space, so it becomes a space and the row keeps its one line.
  if (row.find('\n') != std::string_view::npos) std::replace(out_.bytes.begin() + start, out_.bytes.end(), '\n', ' ');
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
      JsonOut raw_key;
      if (std::find(names.begin(), names.end(), names[c] + "Raw") == names.end()) {
        raw_key.raw(',');
        raw_key.text(names[c] + "Raw");
        raw_key.raw(':');
      }
      my_slots_.push_back({std::string(key.bytes.begin(), key.bytes.end()), last,
                           std::string(raw_key.bytes.begin(), raw_key.bytes.end())});
    }
  } else {
    out_.raw(',');
  }
  out_.raw('\n');
  first_row_ = false;
  if (my_slots_.empty()) out_.raw('{');
  for (const auto& slot : my_slots_) {
    out_.raw(slot.key);
    append_my_cell(out_, row, slot.column);
    if (slot.raw_key.empty()) continue;
    if (auto bytes = my_cell_raw(row, slot.column)) {
      out_.raw(slot.raw_key);
      out_.string(text::to_hex(*bytes));
    }
  }
  out_.raw('}');
}

std::vector<std::uint8_t> ResultText::finish(std::optional<std::int64_t> total) && {
  if (!begun_) begin({});
  out_.raw(
      "\n"
      R"(],"affected":null,"total":)");
  if (total) out_.integer(*total);
  else out_.null();
  out_.raw('}');
  return std::move(out_.bytes);
}

}  // namespace ostrel::db
