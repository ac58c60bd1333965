#pragma once
// The database client's rows of the command table.

#include "base/command.h"

#include <span>

namespace ostrel::db {
std::span<const CommandRow> commands();
}
