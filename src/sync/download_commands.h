#pragma once
// The command that downloads one chosen version of a synced file into its local place.

#include "base/command.h"

#include <span>

namespace ostrel::sync {
std::span<const CommandRow> download_commands();
}
