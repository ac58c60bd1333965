#pragma once
// Reading a ColumnDef from the page's JSON: an object with name, dataType, nullable, isPk and an
// optional default, or the same five fields as an array in that order.

#include "base/command.h"
#include "db/edit.h"

namespace ostrel {

template <>
struct Decode<db::ColumnDef> {
  static std::expected<db::ColumnDef, std::string> from(const json& v);
};

}  // namespace ostrel
