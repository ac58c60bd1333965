#pragma once
// The clipboard sync's rows of the command table.

#include "base/command.h"

#include <span>

namespace ostrel::clipsync {
std::span<const CommandRow> commands();
}
