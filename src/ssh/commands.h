#pragma once
// The terminal's rows of the command table: ssh_connect, ssh_write, ssh_resize, ssh_close,
// ssh_read_key_file.

#include "base/command.h"

#include <span>

namespace ostrel::ssh {

std::span<const CommandRow> commands();

}  // namespace ostrel::ssh
