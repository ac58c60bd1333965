#pragma once
// The device session's rows of the command table.

#include "base/command.h"

#include <span>

namespace ostrel::sync {
std::span<const CommandRow> commands();
}
