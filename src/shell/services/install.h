#pragma once
// The shell's services and the set-up hook, installed once at start-up.

#include "shell/web_app.h"

#include <functional>
#include <string>

namespace ostrel::shell {

// Registers every shell service on the application, in start-up order.
void install_services(WebApp& app);

// Runs once after the main window was created and before the first command: the tray, the areas' state
// objects (registered by the given function, which the program's entry passes in) and the deep-link
// scheme. Returns the error text of a failed step, empty on success.
std::string run_setup_hook(WebApp& app, const std::function<void(App&)>& register_states);

}  // namespace ostrel::shell
