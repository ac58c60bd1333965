// updater|*: the self-update from the manifest on the API host; the package is verified with the
// configured key before it replaces the program file.

#include "platform/runtime.h"
#include "platform/settings.h"
#include "shell/services/page_services.h"
#include "shell/services/update_install.h"
#include "shell/services/updater.h"
#include "shell/web_app.h"

#include <memory>

namespace ostrel::shell {

void install_updater_service(WebApp& app) {
  auto& s = app.services();
  const auto& d = settings::deployment();
  update::UpdaterConfig config;
  config.endpoint = d.update_endpoint;
  config.public_key = update::update_public_key(
      d.update_public_key, app.options().automation ? update::TestSwitch::On : update::TestSwitch::Off);
  config.product = std::string(kProductIdentifier);
  config.current_version = std::string(kProductVersion);
  config.platform = update::current_platform();
  config.target = [] { return update::running_executable(); };
  config.progress = [&app](const json& payload) { app.emit("updater://progress", payload); };
  auto updater = std::make_shared<update::Updater>(std::move(config));

  s.add("updater|check", [updater](ServiceRequest request, ServiceReply reply) {
    auto timeout = request.opt<std::uint32_t>("timeoutMs");
    if (!timeout) return reply(std::unexpected(timeout.error()));
    auto limit = std::chrono::milliseconds(timeout->value_or(30000));
    runtime::spawn([updater, limit, reply = std::move(reply)] { reply(updater->check(limit)); });
  });
  using Op = std::expected<void, std::string> (update::Updater::*)(std::uint32_t);
  const std::pair<const char*, Op> ops[] = {
      {"updater|download", &update::Updater::download},
      {"updater|install", &update::Updater::install},
      {"updater|download_and_install", &update::Updater::download_and_install},
  };
  for (const auto& [name, op] : ops) {
    s.add(name, [updater, op](ServiceRequest request, ServiceReply reply) {
      auto rid = request.arg<std::uint32_t>("rid");
      if (!rid) return reply(std::unexpected(rid.error()));
      runtime::spawn([updater, op, rid = *rid, reply = std::move(reply)] { reply_void(reply, ((*updater).*op)(rid)); });
    });
  }
}

}  // namespace ostrel::shell
