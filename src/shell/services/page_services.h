#pragma once
// The shell's services offered to the page: each service file gives its rows of the service table, and
// the services that keep state between calls prepare it on the application once at start-up.

#include "shell/service.h"

#include <span>

namespace ostrel::shell {

class WebApp;

std::span<const ServiceRow> app_info_rows();
std::span<const ServiceRow> window_rows();
std::span<const ServiceRow> path_rows();
std::span<const ServiceRow> store_rows();
std::span<const ServiceRow> dialog_rows();
std::span<const ServiceRow> opener_rows();
std::span<const ServiceRow> notification_rows();
std::span<const ServiceRow> fs_rows();
std::span<const ServiceRow> http_rows();
std::span<const ServiceRow> download_rows();
std::span<const ServiceRow> process_rows();
std::span<const ServiceRow> updater_rows();
std::span<const ServiceRow> deep_link_rows();

// State of the services, registered on the application before the window exists.
void prepare_updater_service(WebApp& app);
void prepare_http_service(WebApp& app);
void prepare_store_service(WebApp& app);
void prepare_opener_service(WebApp& app);
void prepare_fs_service(WebApp& app);
void prepare_download_service(WebApp& app);

}  // namespace ostrel::shell
