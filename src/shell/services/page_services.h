#pragma once
// The shell's services offered to the page, one installer each. install_services calls them in start-up
// order; each adds its "<service>|<operation>" handlers to the application's service router.

#include "shell/service.h"

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::shell {

class WebApp;

// The identity the application reports to the page.
inline constexpr std::string_view kProductName = "Zemlor Ostrel";
inline constexpr std::string_view kProductVersion = "0.1.2";
inline constexpr std::string_view kProductIdentifier = "com.zemlor.ostrel";

void install_app_info_service(WebApp& app);
void install_window_service(WebApp& app);
void install_path_service(WebApp& app);
void install_updater_service(WebApp& app);
void install_process_service(WebApp& app);
void install_http_service(WebApp& app);
void install_store_service(WebApp& app);
void install_opener_service(WebApp& app);
void install_dialog_service(WebApp& app);
void install_fs_service(WebApp& app);

// Hands an outcome without a value to the reply as null.
inline void reply_void(const ServiceReply& reply, const std::expected<void, std::string>& outcome) {
  if (outcome) reply(json(nullptr));
  else reply(std::unexpected(outcome.error()));
}

// Hands an outcome with a value to the reply, converted to JSON.
template <class T>
void reply_value(const ServiceReply& reply, const std::expected<T, std::string>& outcome) {
  if (outcome) reply(json(*outcome));
  else reply(std::unexpected(outcome.error()));
}

}  // namespace ostrel::shell
