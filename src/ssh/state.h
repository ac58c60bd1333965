#pragma once
// Terminal sessions, keyed by the session id that the page chooses.
// Guarded by `mutex`, held only to look a session up, insert or remove it; any thread may take it.

#include "base/app.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostrel::ssh {

struct TerminalSession;

struct SshState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<TerminalSession>> sessions;
};

// Creates the empty terminal-session map and registers it with the application. Does not fail.
void init(App& app);

}  // namespace ostrel::ssh
