#pragma once

#include "base/command.h"

#include <span>

namespace ostrel::shell_commands {

// Rows of the shell's own commands: window, quit, platform, host name, debug lines and the Android set.
std::span<const CommandRow> commands();

// "linux-" and the build target's processor word ("linux-x86_64", "linux-aarch64").
std::string platform_word();

// The node name of the machine, with invalid UTF-8 replaced.
std::string host_name();

}  // namespace ostrel::shell_commands
