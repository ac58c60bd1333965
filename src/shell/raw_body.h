#pragma once
// The body of a raw-bytes call to the bridge, read whole. A read that fails, or a body shorter than the
// length its request announced, is an error: the command never receives part of a payload as if it were
// all of it (a whole-file write would otherwise write part of the file and answer success).

#include "base/command.h"

#include <gio/gio.h>

#include <expected>
#include <string>

namespace ostrel::shell {

// Reads the stream to its end. `announced` is the request's Content-Length, or a value <= 0 for none.
std::expected<Bytes, std::string> read_raw_body(GInputStream* stream, goffset announced);

}  // namespace ostrel::shell
