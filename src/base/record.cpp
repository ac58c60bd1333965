/*
 * Supplies the default refusal texts that record::read uses when a record's Rules set no others.
 */
#include "base/record.h"

namespace ostrel::record {

std::string field_reason(std::string_view key, const json&, const std::string& reason) {
  return "field `" + std::string(key) + "`: " + reason;
}

std::string must_be_object(const json& value) { return "type must be object, but is " + json_type_name(value); }

}  // namespace ostrel::record
