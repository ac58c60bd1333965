#pragma once
// The shell's services write their files with the platform's atomic writer.

#include "platform/atomic_file.h"

namespace ostrel::shell {
using files::write_file_atomically;
}  // namespace ostrel::shell
