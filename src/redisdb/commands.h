#pragma once
// The Redis commands of the command table.

#include "base/command.h"

#include <span>

namespace ostrel::redisdb {

std::span<const CommandRow> commands();

}  // namespace ostrel::redisdb
