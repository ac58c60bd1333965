#include "db/column_def_decode.h"

#include "base/record.h"

#include <tuple>

namespace ostrel {
namespace {

const auto& column_fields() {
  using db::ColumnDef;
  static const auto fields =
      std::tuple{record::required("name", &ColumnDef::name), record::required("dataType", &ColumnDef::data_type),
                 record::required("nullable", &ColumnDef::nullable),
                 record::defaulted("default", &ColumnDef::default_value), record::required("isPk", &ColumnDef::is_pk)};
  return fields;
}

// A refused value gives the decoder's text alone; the command's refusal already names `columns`.
std::string refused(std::string_view, const json&, const std::string& reason) { return reason; }

std::string not_a_column(const json& value) {
  return "invalid type: " + json_type_name(value) + ", expected struct ColumnDef";
}

std::string wrong_length(std::size_t size) {
  return "invalid length " + std::to_string(size) + ", expected struct ColumnDef with 5 elements";
}

constexpr record::Rules kColumnRules{.refused = refused, .not_object = not_a_column, .wrong_length = wrong_length};

}  // namespace

std::expected<db::ColumnDef, std::string> Decode<db::ColumnDef>::from(const json& v) {
  return record::read<db::ColumnDef>(v, column_fields(), kColumnRules);
}

}  // namespace ostrel
