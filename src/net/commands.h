#pragma once
// The network tools' rows of the command table.

#include "base/command.h"

#include <span>

namespace ostrel::net {
std::span<const CommandRow> commands();
}
