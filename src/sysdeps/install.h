#pragma once
// Runs the distribution's install command with administrator rights through pkexec.

#include "sysdeps/linux_probes.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::sysdeps {

struct ProcessOutput {
  int code = 0;  // the exit code, or -1 when a signal ended the process
  std::string out;
  std::string err;
};

// Starts the program with the arguments, standard input from /dev/null, and waits for its end while
// reading both output streams. Blocks the calling thread (a task worker). The error is the system's
// text when the program could not be started.
std::expected<ProcessOutput, std::string> run_captured(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args);

// The standard output of a successful install, or the user's error text.
std::expected<std::string, std::string> install(const linux_probes::Host& host);

}  // namespace ostrel::sysdeps
