#pragma once
// Row edits and schema changes, one statement each, committed on its own, or in a session holding an open
// transaction made part of it (see pin.h). Row values are bound as statement parameters, never written
// into the SQL text. An update or delete by key changes one row or none: it runs in a transaction (or
// after a savepoint) that is rolled back, and the edit refused, when the key matched more.

#include "base/json.h"
#include "db/state.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::db {

inline constexpr const char* kNoValues = "Değer yok";
inline constexpr const char* kNoKeyUpdate = "Birincil anahtar yok (güncelleme güvenli değil)";
inline constexpr const char* kNoKeyDelete = "Birincil anahtar yok (silme güvenli değil)";
inline constexpr const char* kKeyMatchesManyUpdate = "Anahtar birden çok satırla eşleşiyor (güncelleme güvenli değil)";
inline constexpr const char* kKeyMatchesManyDelete = "Anahtar birden çok satırla eşleşiyor (silme güvenli değil)";
inline constexpr const char* kNoColumns = "En az bir kolon gerekli";
inline constexpr const char* kColumnNeedsNameAndType = "Kolon adı ve tipi gerekli";
// A change of structure asked for while the session's MySQL transaction is open (MySQL would commit it).
inline constexpr const char* kOpenTransaction =
    "Oturumda açık bir işlem var; yapı değişikliği onu kendiliğinden onaylardı: önce COMMIT ya da ROLLBACK çalıştır";

// A column of a table to create.
struct ColumnDef {
  std::string name;
  std::string data_type;
  bool nullable = true;
  std::optional<std::string> default_value;
  bool is_pk = false;
};

// A row map: column name to value. Object order is kept, so columns and values line up.
using RowMap = json;

// A statement with its parameters, as the edit commands send it.
struct Statement {
  std::string sql;
  std::vector<json> params;
};

Statement insert_statement(bool mysql, const std::string& schema, const std::string& table, const RowMap& values);
Statement update_statement(bool mysql, const std::string& schema, const std::string& table, const RowMap& pk,
                           const RowMap& values);
Statement delete_statement(bool mysql, const std::string& schema, const std::string& table, const RowMap& pk);
// Empty when a column's name or type is blank.
std::optional<std::string> create_table_sql(bool mysql, const std::string& schema, const std::string& table,
                                            const std::vector<ColumnDef>& columns);

std::expected<std::uint64_t, std::string> db_insert(DbState& state, const std::string& session_id,
                                                    const std::string& schema, const std::string& table,
                                                    const RowMap& values);
std::expected<std::uint64_t, std::string> db_update(DbState& state, const std::string& session_id,
                                                    const std::string& schema, const std::string& table,
                                                    const RowMap& pk, const RowMap& values);
std::expected<std::uint64_t, std::string> db_delete(DbState& state, const std::string& session_id,
                                                    const std::string& schema, const std::string& table,
                                                    const RowMap& pk);
std::expected<void, std::string> db_create_table(DbState& state, const std::string& session_id,
                                                 const std::string& schema, const std::string& table,
                                                 const std::vector<ColumnDef>& columns);
std::expected<void, std::string> db_create_schema(DbState& state, const std::string& session_id,
                                                  const std::string& name);
std::expected<void, std::string> db_create_database(DbState& state, const std::string& session_id,
                                                    const std::string& name);
// CASCADE is added on PostgreSQL only; MySQL has no such clause.
std::expected<void, std::string> db_drop_schema(DbState& state, const std::string& session_id, const std::string& name,
                                                bool cascade);
std::expected<void, std::string> db_drop_table(DbState& state, const std::string& session_id, const std::string& schema,
                                               const std::string& table);

}  // namespace ostrel::db
