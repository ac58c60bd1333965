#include "shell/services/install.h"

#include "shell/deep_link.h"
#include "shell/services/page_services.h"
#include "shell/second_launch.h"
#include "shell/tray.h"

namespace ostrel::shell {

void install_services(WebApp& app) {
  // In start-up order: single instance, self-update, deep links, HTTP, key-value store, opener (its link
  // interception script), scoped file access, downloads. The operations themselves are the rows of service_table().
  auto links = std::make_shared<deep_link::DeepLinks>(app.options().args);
  install_single_instance(app, links);
  prepare_updater_service(app);
  app.manage(links);
  prepare_http_service(app);
  prepare_store_service(app);
  prepare_opener_service(app);
  prepare_fs_service(app);
  prepare_download_service(app);
}

std::string run_setup_hook(WebApp& app, const std::function<void(App&)>& register_states) {
  if (auto error = tray::setup_tray(app); !error.empty()) return error;
  register_states(app);
  // A desktop that cannot take the registration still gets a working program; the warning is recorded in
  // the log, which has no backend.
  if (auto registered = deep_link::register_scheme(deep_link::current_desktop()); !registered)
    (void)deep_link::registration_warning(registered.error());
  return {};
}

}  // namespace ostrel::shell
