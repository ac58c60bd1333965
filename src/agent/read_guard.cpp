#include "agent/read_guard.h"

#include "agent/args.h"
#include "agent/run.h"
#include "db/pool.h"
#include "db/query.h"
#include "db/session.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace ostrel::agent {
namespace {

using db::Dialect;

// One way the server may read the text, by the settings it may run with: on PostgreSQL
// standard_conforming_strings off makes backslashes escape in plain strings; on MySQL the SQL mode decides
// backslashes (NO_BACKSLASH_ESCAPES) and whether double quotes hold a name (ANSI_QUOTES).
struct Lexing {
  Dialect dialect;
  bool backslash_escapes;
  bool double_quoted_names;
};

struct Token {
  enum class Kind { Word, QuotedName, Punct, Literal };
  Kind kind;
  std::string text;  // a word ASCII lower-cased, a quoted name as the server takes it, a punctuation mark
};

enum class Lexed { Clean, Unterminated, Refused };

struct LexOutcome {
  Lexed how = Lexed::Clean;
  std::vector<Token> tokens;
};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool word_start(unsigned char c, Dialect d) { return is_letter(c) || is_digit(c) || (d == Dialect::MySql && c == '$'); }
// PostgreSQL: "$" continues a name but not a number, so `1$$x$$` is a number and a dollar quote.
bool word_part(unsigned char c, Dialect d, bool number) {
  return is_letter(c) || is_digit(c) || (c == '$' && !(d == Dialect::Postgres && number));
}

// PostgreSQL cuts a name to 63 bytes (on a character boundary) and calls what remains.
std::string pg_name(std::string name) {
  constexpr std::size_t kNameBytes = 63;
  if (name.size() <= kNameBytes) return name;
  std::size_t cut = kNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

// Reads a quoted run that begins at `at` (the opening quote) and answers the position after it, or none
// when it does not end. A doubled quote stands for the quote; with `escapes`, a backslash takes the next
// byte with it.
std::optional<std::size_t> quoted_end(std::string_view s, std::size_t at, char quote, bool escapes,
                                      std::string* content = nullptr) {
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    if (escapes && s[i] == '\\') {
      if (++i >= s.size()) return std::nullopt;
      if (content) *content += s[i];
      continue;
    }
    if (s[i] == quote) {
      if (i + 1 < s.size() && s[i + 1] == quote) {
        if (content) *content += quote;
        ++i;
        continue;
      }
      return i + 1;
    }
    if (content) *content += s[i];
  }
  return std::nullopt;
}

// The tag of a PostgreSQL dollar quote that starts at `at` ("$$" or "$name$"), or none.
std::optional<std::string_view> dollar_tag(std::string_view s, std::size_t at) {
  std::size_t i = at + 1;
  if (i < s.size() && is_letter(static_cast<unsigned char>(s[i])))
    while (i < s.size() && (is_letter(static_cast<unsigned char>(s[i])) || is_digit(static_cast<unsigned char>(s[i]))))
      ++i;
  if (i < s.size() && s[i] == '$') return s.substr(at, i + 1 - at);
  return std::nullopt;
}

void push_word(std::vector<Token>& tokens, std::string_view word) {
  tokens.push_back({Token::Kind::Word, text::to_lower_ascii(word)});
  // A number that runs into letters is read as the number and a word by one server and as one name by
  // another (`1into`, `1e5into`): each word that follows a digit is kept as well.
  if (!is_digit(static_cast<unsigned char>(word[0]))) return;
  for (std::size_t i = 1; i < word.size(); ++i)
    if (is_digit(static_cast<unsigned char>(word[i - 1])) && !is_digit(static_cast<unsigned char>(word[i])) &&
        is_letter(static_cast<unsigned char>(word[i])))
      tokens.push_back({Token::Kind::Word, text::to_lower_ascii(word.substr(i))});
}

LexOutcome lex(std::string_view s, const Lexing& how) {
  LexOutcome out;
  const bool pg = how.dialect == Dialect::Postgres;
  auto unterminated = [&] {
    out.how = Lexed::Unterminated;
    return out;
  };
  auto refused = [&] {
    out.how = Lexed::Refused;
    return out;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : '\0';
    if (is_space(c)) {
      ++i;
      continue;
    }
    // Comments.
    const bool line_comment = (c == '-' && next == '-' &&
                               (pg || i + 2 >= s.size() || is_space(static_cast<unsigned char>(s[i + 2])) ||
                                static_cast<unsigned char>(s[i + 2]) < 0x20 || s[i + 2] == 0x7f)) ||
                              (!pg && c == '#');
    if (line_comment) {
      auto end = s.find('\n', i);
      i = end == std::string_view::npos ? s.size() : end + 1;
      continue;
    }
    if (c == '/' && next == '*') {
      if (pg) {
        // PostgreSQL's comments nest.
        int depth = 1;
        std::size_t j = i + 2;
        while (j < s.size() && depth > 0) {
          if (s[j] == '/' && j + 1 < s.size() && s[j + 1] == '*') {
            ++depth;
            j += 2;
          } else if (s[j] == '*' && j + 1 < s.size() && s[j + 1] == '/') {
            --depth;
            j += 2;
          } else {
            ++j;
          }
        }
        if (depth > 0) return unterminated();
        i = j;
      } else {
        // MySQL runs what stands in /*! ... */ and /*M! ... */ as code, or skips it, by the server's version.
        if (s.substr(i, 3) == "/*!" || s.substr(i, 4) == "/*M!") return refused();
        auto end = s.find("*/", i + 2);
        if (end == std::string_view::npos) return unterminated();
        i = end + 2;
      }
      continue;
    }
    // Strings and quoted names.
    if (c == '\'') {
      auto end = quoted_end(s, i, '\'', how.backslash_escapes);
      if (!end) return unterminated();
      out.tokens.push_back({Token::Kind::Literal, {}});
      i = *end;
      continue;
    }
    if (c == '"' || (!pg && c == '`')) {
      const bool name = pg || c == '`' || how.double_quoted_names;
      std::string content;
      auto end = quoted_end(s, i, static_cast<char>(c), !name && how.backslash_escapes, &content);
      if (!end) return unterminated();
      if (name) out.tokens.push_back({Token::Kind::QuotedName, pg ? pg_name(content) : content});
      else out.tokens.push_back({Token::Kind::Literal, {}});
      i = *end;
      continue;
    }
    if (pg && c == '$') {
      if (auto tag = dollar_tag(s, i)) {
        auto end = s.find(*tag, i + tag->size());
        if (end == std::string_view::npos) return unterminated();
        out.tokens.push_back({Token::Kind::Literal, {}});
        i = end + tag->size();
        continue;
      }
    }
    if (word_start(c, how.dialect)) {
      const bool number = is_digit(c);
      std::size_t j = i + 1;
      while (j < s.size() && word_part(static_cast<unsigned char>(s[j]), how.dialect, number)) ++j;
      const std::string_view word = s.substr(i, j - i);
      // Before version 15 PostgreSQL ends a number at the first letter, so `1e'...'` is 1 and an E string.
      if (pg && number && j < s.size() && s[j] == '\'' && (word.back() == 'e' || word.back() == 'E') &&
          std::all_of(word.begin(), word.end() - 1, [](char d) { return is_digit(static_cast<unsigned char>(d)); })) {
        auto end = quoted_end(s, j, '\'', true);
        if (!end) return unterminated();
        push_word(out.tokens, word.substr(0, word.size() - 1));
        out.tokens.push_back({Token::Kind::Literal, {}});
        i = *end;
        continue;
      }
      if (pg && word.size() == 1 && j < s.size()) {
        // E'...' takes backslash escapes whatever the settings; U&"..." spells a name with escapes, which
        // is refused rather than decoded.
        if ((word[0] == 'e' || word[0] == 'E') && s[j] == '\'') {
          auto end = quoted_end(s, j, '\'', true);
          if (!end) return unterminated();
          out.tokens.push_back({Token::Kind::Literal, {}});
          i = *end;
          continue;
        }
        if ((word[0] == 'u' || word[0] == 'U') && s.substr(j, 2) == "&\"") return refused();
      }
      push_word(out.tokens, word);
      i = j;
      continue;
    }
    out.tokens.push_back({Token::Kind::Punct, std::string(1, static_cast<char>(c))});
    ++i;
  }
  return out;
}

bool is_word(const std::vector<Token>& t, std::size_t i, std::string_view word) {
  return i < t.size() && t[i].kind == Token::Kind::Word && t[i].text == word;
}
bool is_punct(const std::vector<Token>& t, std::size_t i, char mark) {
  return i < t.size() && t[i].kind == Token::Kind::Punct && t[i].text[0] == mark;
}

// Adds to the scan what one clean reading of the text shows.
void read_tokens(const std::vector<Token>& t, Dialect dialect, ReadScan& scan) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    // INTO writes a file (OUTFILE, DUMPFILE), a variable or, on PostgreSQL, a new table.
    if (is_word(t, i, "into")) scan.refused = true;
    // Row locks: FOR UPDATE, FOR SHARE, FOR NO KEY UPDATE, FOR KEY SHARE, and MySQL's LOCK IN SHARE MODE.
    if (is_word(t, i, "for") && (is_word(t, i + 1, "update") || is_word(t, i + 1, "share") || is_word(t, i + 1, "no") ||
                                 is_word(t, i + 1, "key")))
      scan.refused = true;
    if (dialect == Dialect::MySql) {
      // LOCK is a reserved word there (PostgreSQL allows it as a column's name).
      if (is_word(t, i, "lock") && is_word(t, i + 1, "in")) scan.refused = true;
      // Named locks stay taken after the statement. The server calls a function whatever way its name is
      // written: any case, in backticks (or double quotes under ANSI_QUOTES), after a schema's name and a
      // dot, with comments before the parenthesis (the lexer has dropped those already).
      if ((t[i].kind == Token::Kind::Word || t[i].kind == Token::Kind::QuotedName) && is_punct(t, i + 1, '(') &&
          text::to_lower_ascii(t[i].text) == "get_lock")
        scan.refused = true;
      continue;
    }
    const bool name = (t[i].kind == Token::Kind::Word && !is_digit(static_cast<unsigned char>(t[i].text[0]))) ||
                      t[i].kind == Token::Kind::QuotedName;
    if (!name) continue;
    const std::string called = t[i].kind == Token::Kind::Word ? pg_name(t[i].text) : t[i].text;
    if (is_punct(t, i + 1, '(')) scan.called.insert(called);
    if (i > 0 && is_punct(t, i - 1, '.')) scan.after_dot.insert(called);
  }
}

// The volatile functions of PostgreSQL's own catalog that only read: the clock, random numbers, sizes and
// positions, the server's recovery and lock state, this session's sequence values; a JSON list, as the
// catalog query below takes it.
constexpr const char* kReadingVolatiles =
    R"(["random","random_normal","clock_timestamp","timeofday","gen_random_uuid","pg_sleep","pg_sleep_for",
"pg_sleep_until","pg_database_size","pg_relation_size","pg_table_size","pg_indexes_size",
"pg_total_relation_size","pg_tablespace_size","pg_is_in_recovery","pg_current_wal_lsn",
"pg_current_wal_insert_lsn","pg_current_wal_flush_lsn","pg_last_wal_receive_lsn",
"pg_last_wal_replay_lsn","pg_last_xact_replay_timestamp","pg_blocking_pids","pg_lock_status",
"pg_sequence_last_value","pg_partition_tree","pg_partition_ancestors","currval","lastval",
"current_query"])";

// A function of one of the names that is volatile (and not a reading one of the server's own catalog) and
// that SQL can call (none with an argument of type internal, such as the TABLESAMPLE methods system and
// bernoulli); for names after a dot, only one that takes a row (or any value) as its first argument, as
// field notation calls it. Everything is named by its schema, so that the session's search path changes
// nothing.
constexpr const char* kVolatileCall = R"SQL(select p.proname::pg_catalog.text from pg_catalog.pg_proc p
where p.provolatile = 'v'
  and not ('pg_catalog.internal'::pg_catalog.regtype = any (p.proargtypes::pg_catalog.oid[]))
  and not (p.pronamespace = 'pg_catalog'::pg_catalog.regnamespace
           and p.proname::pg_catalog.text in (select pg_catalog.json_array_elements_text($3::pg_catalog.json)))
  and (p.proname::pg_catalog.text in (select pg_catalog.json_array_elements_text($1::pg_catalog.json))
       or (p.proname::pg_catalog.text in (select pg_catalog.json_array_elements_text($2::pg_catalog.json))
           and p.pronargs >= 1
           and exists (select from pg_catalog.pg_type t where t.oid = p.proargtypes[0]
                       and t.typtype in ('c', 'p'))))
limit 1)SQL";

json names_of(const std::set<std::string>& names) {
  json list = json::array();
  for (const auto& n : names) list.push_back(text::repair_utf8(n));
  return list;
}

}  // namespace

bool passes_read_guard(const std::string& query) {
  std::size_t start = 0;
  for (const auto& cp : code_points(query)) {
    if (!is_white_space(cp.value)) break;
    start += cp.length;
  }
  const std::string lowered = unicode_lower(query.substr(start));
  static constexpr std::array<std::string_view, 7> kReadWords{"select",  "with",  "show",  "describe",
                                                              "explain", "table", "values"};
  return std::any_of(kReadWords.begin(), kReadWords.end(),
                     [&](std::string_view word) { return lowered.starts_with(word); });
}

ReadScan scan_read_query(std::string_view sql, Dialect dialect) {
  std::vector<Lexing> lexings;
  for (bool escapes : {false, true}) {
    if (dialect == Dialect::Postgres) {
      lexings.push_back({dialect, escapes, true});
    } else {
      for (bool names : {false, true}) lexings.push_back({dialect, escapes, names});
    }
  }
  ReadScan scan;
  bool read_cleanly = false;
  for (const auto& how : lexings) {
    auto lexed = lex(sql, how);
    // A reading that does not end cleanly is not the server's: it would refuse the text as unterminated.
    if (lexed.how == Lexed::Unterminated) continue;
    if (lexed.how == Lexed::Refused) {
      scan.refused = true;
      continue;
    }
    read_cleanly = true;
    read_tokens(lexed.tokens, dialect, scan);
  }
  if (!read_cleanly) scan.refused = true;
  return scan;
}

std::expected<void, std::string> check_read_query(db::DbState& state, const std::string& session,
                                                  const std::string& sql) {
  auto conn = db::get_conn(state, session);
  if (!conn) return std::unexpected(conn.error());
  const ReadScan scan = scan_read_query(db::prepare_statement(sql), conn->dialect);
  if (scan.refused) return std::unexpected(kReadGuardRefusal);
  if (conn->dialect != Dialect::Postgres || (scan.called.empty() && scan.after_dot.empty())) return {};
  auto lease = conn->pool->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto found = (*lease)->fetch(kVolatileCall,
                               {names_of(scan.called).dump(), names_of(scan.after_dot).dump(), kReadingVolatiles});
  if (!found) return std::unexpected(found.error());
  if (found->row_count() > 0) return std::unexpected(kReadGuardRefusal);
  return {};
}

}  // namespace ostrel::agent
