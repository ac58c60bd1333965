#include "shell/notifications.h"

#include "platform/runtime.h"
#include "shell/web_app.h"

#include <libnotify/notify.h>

#include <mutex>

namespace ostrel::shell::notifications {
namespace {

constexpr const char* kAppName = "Zemlor Ostrel";

bool ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = notify_init(kAppName); });
  return ok;
}

}  // namespace

bool show(const std::string& title, const std::string& body) {
  if (!ready()) return false;
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  g_autoptr(GError) error = nullptr;
  bool shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  return shown;
}

void show_later(std::string title, std::string body) {
  runtime::spawn([title = std::move(title), body = std::move(body)] { (void)show(title, body); });
}

void install(WebApp& app) {
  // A desktop program may always notify; there is no permission to ask for.
  app.services().add("notification|is_permission_granted",
                     [](ServiceRequest, ServiceReply reply) { reply(json(true)); });
  app.services().add("notification|request_permission",
                     [](ServiceRequest, ServiceReply reply) { reply(json("granted")); });
  app.services().add("notification|notify", [](ServiceRequest request, ServiceReply reply) {
    auto title = request.arg<std::string>("title");
    if (!title) return reply(std::unexpected(title.error()));
    auto body = request.opt<std::string>("body");
    if (!body) return reply(std::unexpected(body.error()));
    show_later(std::move(*title), body->value_or(""));
    reply(json(nullptr));
  });
}

}  // namespace ostrel::shell::notifications
