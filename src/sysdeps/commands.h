#pragma once
// The system-dependency commands' rows of the command table.

#include "base/command.h"

#include <span>

namespace ostrel::sysdeps {
std::span<const CommandRow> commands();
}
