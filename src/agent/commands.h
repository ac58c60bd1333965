#pragma once
// The device agent's rows of the command table.

#include "base/command.h"

#include <span>

namespace ostrel::agent {

std::span<const CommandRow> commands();

}  // namespace ostrel::agent
