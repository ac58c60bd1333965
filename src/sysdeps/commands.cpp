/*
 * Binds two command names to handlers that work on the real host: the check answers with its
 * record as JSON, the install with its output or its error text.
 */
#include "sysdeps/commands.h"

#include "sysdeps/check.h"
#include "sysdeps/install.h"

namespace ostrel::sysdeps {
namespace {

Result on_sysdeps_check(Call&) { return to_json(check(linux_probes::real_host())); }

Result on_sysdeps_install(Call&) {
  auto done = install(linux_probes::real_host());
  if (!done) return std::unexpected(done.error());
  return *done;
}

constexpr CommandRow kRows[] = {
    {"sysdeps_check", Runs::Main, on_sysdeps_check, ""},
    {"sysdeps_install", Runs::Task, on_sysdeps_install, ""},
};

}  // namespace

std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::sysdeps
