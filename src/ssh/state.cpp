/*
 * Gives the application the shared session table that open_terminal looks up.
 */
#include "ssh/state.h"

namespace ostrel::ssh {

void init(App& app) { app.manage(std::make_shared<SshState>()); }

}  // namespace ostrel::ssh
