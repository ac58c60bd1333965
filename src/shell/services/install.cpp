#include "shell/services/install.h"

#include "lib/setup.h"
#include "shell/deep_link.h"
#include "shell/notifications.h"
#include "shell/services/page_services.h"
#include "shell/second_launch.h"
#include "shell/tray.h"

namespace ostrel::shell {

void install_services(WebApp& app) {
  auto links = std::make_shared<const deep_link::DeepLinks>(app.options().args);
  install_single_instance(app, links);
  install_updater_service(app);
  deep_link::install(app, links);
  notifications::install(app);
  install_process_service(app);
  install_http_service(app);
  install_store_service(app);
  install_opener_service(app);
  install_dialog_service(app);
  install_fs_service(app);
  install_app_info_service(app);
  install_window_service(app);
  install_path_service(app);
  // Services join here in start-up order: single instance, self-update, deep links, notifications,
  // process control, HTTP, key-value store, opener, file dialogs, scoped file access.
}

std::string run_setup_hook(WebApp& app) {
  if (auto error = tray::setup_tray(app); !error.empty()) return error;
  register_states(app);
  // A desktop that cannot take the registration still gets a working program; the warning is recorded in
  // the log, which has no backend.
  if (auto registered = deep_link::register_scheme(deep_link::current_desktop()); !registered)
    (void)deep_link::registration_warning(registered.error());
  return {};
}

}  // namespace ostrel::shell
