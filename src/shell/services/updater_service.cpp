// updater|*: the self-update from the manifest on the API host; the package is verified with the
// configured key before it replaces the program file.

#include "platform/product.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "shell/services/page_services.h"
#include "shell/services/update_install.h"
#include "shell/services/updater.h"
#include "shell/web_app.h"

#include <memory>

namespace ostrel::shell {
namespace {

// The tasks below hold this shared pointer, so the updater outlives each operation still running.
// It throws when prepare_updater_service has not run for the app.
std::shared_ptr<update::Updater> updater_of(const ServiceRequest& r) {
  auto updater = r.app->try_state<update::Updater>();
  if (!updater) throw std::logic_error("the updater was not prepared");
  return updater;
}

ServiceResult check(ServiceRequest& r) {
  // The limit is in milliseconds and falls back to 30 seconds when the page names none.
  OSTREL_TRY(auto timeout, r.opt<std::uint32_t>("timeoutMs"));
  auto limit = std::chrono::milliseconds(timeout.value_or(30000));
  runtime::spawn([updater = updater_of(r), limit, reply = r.answer_later()] { reply(updater->check(limit)); });
  return kLater;
}

// An operation on an offered update, on the task runtime.
template <std::expected<void, std::string> (update::Updater::*Op)(std::uint32_t)>
ServiceResult on_update(ServiceRequest& r) {
  OSTREL_TRY(auto rid, r.arg<std::uint32_t>("rid"));
  // The capture is evaluated before the task starts, so the updater and the reply are taken from
  // the request while it is still at hand; the task itself never touches r.
  runtime::spawn([updater = updater_of(r), rid, reply = r.answer_later()] {
    auto done = ((*updater).*Op)(rid);
    if (!done) return reply(std::unexpected(done.error()));
    // These operations have no result of their own, so success is answered with null.
    reply(json(nullptr));
  });
  return kLater;
}

// The operation is a template argument, so each row gets a plain function of its own without a
// wrapper written for it.
constexpr ServiceRow kUpdaterRows[] = {
    {"updater|check", Access::Granted, check, "timeoutMs?"},
    {"updater|download", Access::Granted, on_update<&update::Updater::download>, "rid"},
    {"updater|install", Access::Granted, on_update<&update::Updater::install>, "rid"},
    {"updater|download_and_install", Access::Granted, on_update<&update::Updater::download_and_install>, "rid"},
};

}  // namespace

std::span<const ServiceRow> updater_rows() { return kUpdaterRows; }

// Has to run before the first updater request.
void prepare_updater_service(WebApp& app) {
  const auto& d = settings::deployment();
  update::UpdaterConfig config;
  config.endpoint = d.update_endpoint;
  config.public_key = update::update_public_key(
      d.update_public_key, app.options().automation ? update::TestSwitch::On : update::TestSwitch::Off);
  config.product = std::string(product::kIdentifier);
  config.current_version = std::string(product::kVersion);
  config.platform = update::current_platform();
  config.target = [] { return update::running_executable(); };
  // The callback holds the app by reference, so the app must outlive the updater and its running
  // downloads. It is called on the thread that runs the download.
  config.progress = [&app](const json& payload) { app.emit("updater://progress", payload); };
  app.manage(std::make_shared<update::Updater>(std::move(config)));
}

}  // namespace ostrel::shell
