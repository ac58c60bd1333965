/*
 * Classifies a statement by its leading words, without parsing the rest. A cursor over the text
 * moves forward word by word, past white space and comments, and a second or third word is read
 * only where the first leaves the meaning open.
 */
#include "db/transaction_verb.h"

#include "platform/text.h"

#include <cctype>
#include <string>

namespace ostrel::db {
namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Skips white space and comments ("-- …" to the end of the line, "/* … */", nested as PostgreSQL reads
// them).
std::string_view skip_filler(std::string_view s) {
  for (;;) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    if (s.starts_with("--")) {
      const auto end = s.find('\n');
      s = end == std::string_view::npos ? std::string_view() : s.substr(end + 1);
    } else if (s.starts_with("/*")) {
      int depth = 0;
      std::size_t i = 0;
      for (; i < s.size(); ++i) {
        if (s.substr(i).starts_with("/*")) ++depth, ++i;
        else if (s.substr(i).starts_with("*/") && --depth == 0) {
          i += 2;
          break;
        } else if (s.substr(i).starts_with("*/")) ++i;
      }
      s = s.substr(std::min(i, s.size()));
    } else {
      return s;
    }
  }
}

// The next word in lower case, and the text after it.
std::string next_word(std::string_view& s) {
  // Advances the caller's view past the word. If no letter or underscore follows, the word is
  // empty and matches no verb.
  s = skip_filler(s);
  std::size_t n = 0;
  while (n < s.size() && letter(s[n])) ++n;
  std::string word = text::to_lower_ascii(s.substr(0, n));
  s.remove_prefix(n);
  return word;
}

}  // namespace

TransactionVerb transaction_verb(std::string_view sql) {
  const std::string first = next_word(sql);
  if (first == "begin") return TransactionVerb::Begin;
  if (first == "start") return next_word(sql) == "transaction" ? TransactionVerb::Begin : TransactionVerb::None;
  if (first == "commit") return next_word(sql) == "prepared" ? TransactionVerb::None : TransactionVerb::Commit;
  if (first == "end") return TransactionVerb::Commit;
  if (first == "rollback" || first == "abort") {
    std::string_view rest = sql;
    std::string second = next_word(rest);
    // ROLLBACK WORK TO a drops "work", then finds "to" and gives None; a bare ROLLBACK reads an
    // empty word and gives Rollback.
    if (second == "work" || second == "transaction") second = next_word(rest);
    return second == "to" || second == "prepared" ? TransactionVerb::None : TransactionVerb::Rollback;
  }
  return TransactionVerb::None;
}

}  // namespace ostrel::db
