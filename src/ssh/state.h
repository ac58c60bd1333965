#pragma once
// Terminal sessions, keyed by the session id that the page chooses; any thread may use the table.

#include "base/app.h"
#include "base/session_table.h"

#include <memory>

namespace ostrel::ssh {

struct TerminalSession;

struct SshState {
  SessionTable<std::shared_ptr<TerminalSession>> sessions{"Oturum bulunamadı"};
};

// Creates the empty terminal-session map and registers it with the application. Does not fail.
void init(App& app);

}  // namespace ostrel::ssh
