#pragma once
// Running one command on an SSH connection without a pseudo-terminal, as the device agent's jobs do.

#include "ssh/connection.h"

#include <cstddef>
#include <expected>
#include <stop_token>
#include <string>

namespace ostrel::ssh {

struct ExecResult {
  int exit_code = -1;  // -1 when the server sent no exit status (a signal, or a bare close)
  std::string out;     // raw bytes of the data stream
  std::string err;     // raw bytes of every extended data stream
};

// Opens an exec channel, sends the command unchanged and reads until the channel closes or the connection
// ends. Each stream keeps at most `keep` bytes plus the message that crossed the bound; the rest is read
// and dropped. Stops early, with what was read, when stop is requested; the command and what it started
// are then signalled to end (TERM, then KILL) and the channel is closed. Texts: "Kanal açılamadı: {}",
// "Komut başlatılamadı: {}".
std::expected<ExecResult, std::string> exec(Connection& conn, const std::string& command, std::size_t keep,
                                            std::stop_token stop = {});

}  // namespace ostrel::ssh
