#include "shell/services/install.h"

#include "lib/setup.h"

namespace ostrel::shell {

void install_services(WebApp&) {
  // Services join here in start-up order: single instance, self-update, deep links, notifications,
  // process control, HTTP, key-value store, opener, file dialogs, scoped file access.
}

std::string run_setup_hook(WebApp& app) {
  register_states(app);
  return {};
}

}  // namespace ostrel::shell
