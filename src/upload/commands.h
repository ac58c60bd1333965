#pragma once
// The upload bridge's rows of the command table: upload_open, upload_chunk, upload_send, upload_cancel.

#include "base/command.h"

#include <span>

namespace ostrel::upload {

std::span<const CommandRow> commands();

}  // namespace ostrel::upload
