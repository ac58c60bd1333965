#pragma once
// The archive tool's rows of the command table: archive_list, archive_extract, archive_create.

#include "base/command.h"

#include <span>

namespace ostrel::archive {

std::span<const CommandRow> commands();

}  // namespace ostrel::archive
