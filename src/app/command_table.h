#pragma once

#include "base/command.h"

#include <span>

namespace ostrel {

// Every command of the program: the rows of each built area, in one fixed list. An area adds its rows
// in its own commands.cpp and is listed once in command_table.cpp.
std::span<const CommandRow> command_table();

}  // namespace ostrel
