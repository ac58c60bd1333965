/*
 * Turns the page's database commands into calls on the session, query and edit functions. A
 * handler reads its arguments by name from the Call, stops at the first one that fails, and passes
 * the rest with the app's shared DbState to a function of the db layer. What comes back is an
 * expected: its error text goes out unchanged and its value is converted to JSON. Handlers keep
 * nothing between calls; the sessionId argument is what ties one command to the next. The table at
 * the end binds command names to handlers, and commands() hands it out.
 */
#include "db/commands.h"

#include "db/catalog.h"
#include "db/column_def_decode.h"
#include "db/edit.h"
#include "db/pin.h"
#include "db/query.h"
#include "db/session.h"
#include "base/json_text.h"
#include "platform/text.h"

namespace ostrel::db {
namespace {

DbState& state_of(Call& c) { return c.app->state<DbState>(); }

// A row map argument: a JSON object of any values.
std::expected<RowMap, std::string> row_map(Call& c, std::string_view key) {
  OSTREL_TRY(auto v, c.arg<json>(key));
  // An array must not get through: items() would give its indexes as keys, and the edit statements
  // would take "0" and "1" for column names.
  if (!v.is_object()) return std::unexpected(c.invalid(key, "type must be object, but is " + json_type_name(v)));
  return v;
}

// The key of an edit: `pk`, with the columns that `pkRaw` names given by their bytes instead (in hex, as a
// page row carries them beside a cell that is not text, `<column>Raw`).
std::expected<RowMap, std::string> key_map(Call& c) {
  OSTREL_TRY(auto pk, row_map(c, "pk"));
  OSTREL_TRY(auto raw, c.opt<json>("pkRaw"));
  // A missing pkRaw and an explicit null mean the same: the key is used as the page sent it.
  if (!raw || raw->is_null()) return pk;
  if (!raw->is_object())
    return std::unexpected(c.invalid("pkRaw", "type must be object, but is " + json_type_name(*raw)));
  for (const auto& [column, hex] : raw->items()) {
    // The type is checked first because get<std::string>() throws on a value that is not a string;
    // both kinds of bad entry end in the refusal below.
    auto bytes = hex.is_string() ? text::from_hex(hex.get<std::string>()) : std::nullopt;
    if (!bytes) return std::unexpected(c.invalid("pkRaw", "not a hex text"));
    // Replaces the cell's shown value, or adds the column if pk lacks it, so it joins the WHERE
    // clause either way. With pkRaw {"id": "0aff"}, pk["id"] becomes the two bytes 0x0A 0xFF. The
    // name is used as given; no `Raw` suffix is stripped here.
    pk[column] = json::binary(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
  }
  return pk;
}

template <class T>
Result answer(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(r.error());
  // A void result has no value to convert, so success is answered with null. The test must be `if
  // constexpr`, as json(*r) would not compile for void.
  if constexpr (std::is_same_v<T, void>) return json(nullptr);
  else return json(*r);
}

template <class T>
Result answer_list(std::expected<std::vector<T>, std::string> r) {
  if (!r) return std::unexpected(r.error());
  // Starts as an array, since a default json is null: an empty list must answer [] and not null.
  json out = json::array();
  for (auto& item : *r) out.push_back(to_json(item));
  return out;
}

Result on_db_connect(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto type, c.opt<std::string>("dbType"));
  OSTREL_TRY(auto host, c.arg<std::string>("host"));
  OSTREL_TRY(auto port, c.arg<std::uint16_t>("port"));
  OSTREL_TRY(auto database, c.arg<std::string>("database"));
  OSTREL_TRY(auto username, c.arg<std::string>("username"));
  OSTREL_TRY(auto password, c.opt<std::string>("password"));
  // type and password go on as optionals, so db_connect can tell a missing one from an empty text.
  return answer(db_connect(state_of(c), id, type, host, port, database, username, password));
}

Result on_db_close(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  // Nothing is checked after this call, so the handler itself reports no error for an id that has
  // no session.
  db_close(state_of(c), id);
  return json(nullptr);
}

// Whether the session holds an open transaction, and the text of one the server undid.
Result on_db_transaction(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  auto conn = get_conn(state_of(c), id);
  if (!conn) return std::unexpected(conn.error());
  const auto t = transaction_state(*conn);
  // With no open transaction and nothing undone the answer is {"open": false, "undone": null};
  // both keys are present in either case.
  return json{{"open", t.open}, {"undone", t.undone ? json(*t.undone) : json(nullptr)}};
}

Result on_db_query(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto sql, c.arg<std::string>("sql"));
  auto r = db_query_text(state_of(c), id, sql);
  if (!r) return std::unexpected(r.error());
  // Goes to json_text instead of through answer, and is moved there, so r must not be read
  // afterwards.
  return json_text(std::move(*r));
}

Result on_db_run_script(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto sql, c.arg<std::string>("sql"));
  return answer(db_run_script(state_of(c), id, sql));
}

Result on_db_schemas(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  return answer(db_schemas(state_of(c), id));
}

Result on_db_tables(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  return answer_list(db_tables(state_of(c), id));
}

Result on_db_columns(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto schema, c.arg<std::string>("schema"));
  OSTREL_TRY(auto table, c.arg<std::string>("table"));
  return answer_list(db_columns(state_of(c), id, schema, table));
}

Result on_db_table_rows(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto schema, c.arg<std::string>("schema"));
  OSTREL_TRY(auto table, c.arg<std::string>("table"));
  OSTREL_TRY(auto limit, c.arg<std::int64_t>("limit"));
  OSTREL_TRY(auto offset, c.arg<std::int64_t>("offset"));
  auto r = db_table_rows(state_of(c), id, schema, table, limit, offset);
  if (!r) return std::unexpected(r.error());
  return to_json(std::move(*r));
}

// An empty values object passes row_map and is refused by db_insert with kNoValues. Otherwise the
// keys become column names and the values bound parameters.
Result on_db_insert(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto schema, c.arg<std::string>("schema"));
  OSTREL_TRY(auto table, c.arg<std::string>("table"));
  OSTREL_TRY(auto values, row_map(c, "values"));
  return answer(db_insert(state_of(c), id, schema, table, values));
}

// For pk {"id": 7} and values {"name": "a"}, PostgreSQL gets SET "name"=$1 WHERE "id"=$2 with the
// parameters "a" and 7, the new values being numbered before the key. A key that matches no row
// answers 0, not an error.
Result on_db_update(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto schema, c.arg<std::string>("schema"));
  OSTREL_TRY(auto table, c.arg<std::string>("table"));
  OSTREL_TRY(auto pk, key_map(c));
  OSTREL_TRY(auto values, row_map(c, "values"));
  return answer(db_update(state_of(c), id, schema, table, pk, values));
}

Result on_db_delete(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto schema, c.arg<std::string>("schema"));
  OSTREL_TRY(auto table, c.arg<std::string>("table"));
  // Must read the key the way on_db_update does, so that a row with a binary key cell can be
  // deleted as well as changed.
  OSTREL_TRY(auto pk, key_map(c));
  return answer(db_delete(state_of(c), id, schema, table, pk));
}

Result on_db_create_table(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto schema, c.arg<std::string>("schema"));
  OSTREL_TRY(auto table, c.arg<std::string>("table"));
  // Decoding the elements relies on the Decode<db::ColumnDef> specialization from
  // db/column_def_decode.h, so that include is needed though nothing here names it. An empty array
  // is refused later, by db_create_table.
  OSTREL_TRY(auto columns, c.arg<std::vector<ColumnDef>>("columns"));
  return answer(db_create_table(state_of(c), id, schema, table, columns));
}

Result on_db_create_schema(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto name, c.arg<std::string>("name"));
  return answer(db_create_schema(state_of(c), id, name));
}

// PostgreSQL does not allow CREATE DATABASE inside a transaction block. With one open in the
// session the command fails, and structure_on rolls back to its savepoint so the user's
// transaction can go on.
Result on_db_create_database(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto name, c.arg<std::string>("name"));
  return answer(db_create_database(state_of(c), id, name));
}

Result on_db_drop_schema(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto name, c.arg<std::string>("name"));
  // Required for both dialects, though db_drop_schema ignores it on MySQL. When false on
  // PostgreSQL, the server refuses to drop a schema that still holds objects.
  OSTREL_TRY(auto cascade, c.arg<bool>("cascade"));
  return answer(db_drop_schema(state_of(c), id, name, cascade));
}

Result on_db_drop_table(Call& c) {
  OSTREL_TRY(auto id, c.arg<std::string>("sessionId"));
  OSTREL_TRY(auto schema, c.arg<std::string>("schema"));
  OSTREL_TRY(auto table, c.arg<std::string>("table"));
  return answer(db_drop_table(state_of(c), id, schema, table));
}

// The last field lists the arguments by name, with `?` after those read through opt. Keep it in
// step with the handler, including what helpers read: pkRaw is taken inside key_map.
constexpr CommandRow kRows[] = {
    {"db_connect", Runs::Task, on_db_connect, "sessionId dbType? host port database username password?"},
    {"db_close", Runs::Task, on_db_close, "sessionId"},
    {"db_transaction", Runs::Task, on_db_transaction, "sessionId"},
    {"db_query", Runs::Task, on_db_query, "sessionId sql"},
    {"db_run_script", Runs::Task, on_db_run_script, "sessionId sql"},
    {"db_schemas", Runs::Task, on_db_schemas, "sessionId"},
    {"db_tables", Runs::Task, on_db_tables, "sessionId"},
    {"db_columns", Runs::Task, on_db_columns, "sessionId schema table"},
    {"db_table_rows", Runs::Task, on_db_table_rows, "sessionId schema table limit offset"},
    {"db_insert", Runs::Task, on_db_insert, "sessionId schema table values"},
    {"db_update", Runs::Task, on_db_update, "sessionId schema table pk pkRaw? values"},
    {"db_delete", Runs::Task, on_db_delete, "sessionId schema table pk pkRaw?"},
    {"db_create_table", Runs::Task, on_db_create_table, "sessionId schema table columns"},
    {"db_create_schema", Runs::Task, on_db_create_schema, "sessionId name"},
    {"db_create_database", Runs::Task, on_db_create_database, "sessionId name"},
    {"db_drop_schema", Runs::Task, on_db_drop_schema, "sessionId name cascade"},
    {"db_drop_table", Runs::Task, on_db_drop_table, "sessionId schema table"},
};

}  // namespace

// The span owns nothing; it stays valid because kRows has static storage.
std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::db
