#pragma once
// SQL text for names and values, in a session's dialect (`mysql` true for MySQL/MariaDB).

#include "base/json.h"

#include <string>
#include <string_view>

namespace ostrel::db {

// A name as a quoted identifier: "na""me" on PostgreSQL, `na``me` on MySQL. A dot is part of the name.
std::string ident(bool mysql, std::string_view name);

// A JSON value as an SQL literal: NULL, TRUE/FALSE, a bare number, or text (arrays and objects as their
// compact JSON) between single quotes with quotes doubled (and, on MySQL, backslashes doubled first).
std::string lit(bool mysql, const json& value);

}  // namespace ostrel::db
