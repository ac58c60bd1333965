#pragma once
// What a database job without an approved write may run. The reading words at the start are the first
// test; the read-only session is the second, but it lets through what changes no table: a file written by
// the server (INTO OUTFILE), row and named locks, another client's session ended, the server's settings
// reloaded, the session's own read-only mode lifted. So the SQL text is also read as the server reads it
// (strings, quoted names, dollar quotes and comments skipped) for the forms that act beyond reading, and on
// PostgreSQL every function it calls is looked up in the catalog: one that is neither immutable nor stable
// is refused, unless it is one of the few volatile ones that only read (the clock, random numbers, sizes).

#include "db/state.h"

#include <expected>
#include <set>
#include <string>
#include <string_view>

namespace ostrel::agent {

inline constexpr const char* kReadGuardRefusal = "Okuma işi yazma sorgusu içeriyor; onaylı yazma işi gerekiyor";

// The prefix test: after leading white space and lower-cased, the query begins with one of the reading
// words (select, with, show, describe, explain, table, values).
bool passes_read_guard(const std::string& query);

// What the text holds as the server would read it.
struct ReadScan {
  // A form that acts beyond reading, or a text that no way of reading it ends cleanly.
  bool refused = false;
  // PostgreSQL: the names written as calls, name(...), unquoted ones lower-cased.
  std::set<std::string> called;
  // PostgreSQL: the names written after a dot; a function of one row argument can be called that way.
  std::set<std::string> after_dot;
};

// Reads the text in every way the server's settings could make it read it (backslashes in strings or
// not; on MySQL, double quotes around strings or names): a form found in any of them refuses the text, and
// the names are those of all of them.
ReadScan scan_read_query(std::string_view sql, db::Dialect dialect);

// Fails with kReadGuardRefusal when the query acts beyond reading, or with the database's text when the
// catalog cannot be asked; on PostgreSQL asks the catalog through the job's own session.
std::expected<void, std::string> check_read_query(db::DbState& state, const std::string& session,
                                                  const std::string& sql);

}  // namespace ostrel::agent
