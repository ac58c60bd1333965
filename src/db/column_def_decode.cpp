#include "db/column_def_decode.h"

namespace ostrel {
namespace {

template <class T>
std::expected<T, std::string> field(const json& v, const char* key, bool required) {
  auto it = v.find(key);
  if (it == v.end()) {
    if (required) return std::unexpected(std::string("missing field `") + key + "`");
    return T{};
  }
  return decode_json<T>(*it);
}

}  // namespace

std::expected<db::ColumnDef, std::string> Decode<db::ColumnDef>::from(const json& v) {
  db::ColumnDef c;
  if (v.is_array()) {
    if (v.size() != 5)
      return std::unexpected("invalid length " + std::to_string(v.size()) +
                             ", expected struct ColumnDef with 5 elements");
    OSTREL_TRY(c.name, decode_json<std::string>(v[0]));
    OSTREL_TRY(c.data_type, decode_json<std::string>(v[1]));
    OSTREL_TRY(c.nullable, decode_json<bool>(v[2]));
    OSTREL_TRY(c.default_value, decode_json<std::optional<std::string>>(v[3]));
    OSTREL_TRY(c.is_pk, decode_json<bool>(v[4]));
    return c;
  }
  if (!v.is_object()) return std::unexpected("invalid type: " + json_type_name(v) + ", expected struct ColumnDef");
  OSTREL_TRY(c.name, field<std::string>(v, "name", true));
  OSTREL_TRY(c.data_type, field<std::string>(v, "dataType", true));
  OSTREL_TRY(c.nullable, field<bool>(v, "nullable", true));
  OSTREL_TRY(c.default_value, field<std::optional<std::string>>(v, "default", false));
  OSTREL_TRY(c.is_pk, field<bool>(v, "isPk", true));
  return c;
}

}  // namespace ostrel
