/*
 * Sends desktop notifications through libnotify, for the shell and for the page. A page call goes
 * from the row table to its handler, which queues the text on the task runtime and answers at
 * once; the queued task then makes the blocking call. The permission operations answer with
 * constants.
 */
#include "shell/notifications.h"

#include "platform/product.h"
#include "platform/runtime.h"
#include "shell/services/page_services.h"

#include <libnotify/notify.h>

#include <string>

// libnotify declares no cleanup of its own for g_autoptr.
G_DEFINE_AUTOPTR_CLEANUP_FUNC(NotifyNotification, g_object_unref)

#include <mutex>

namespace ostrel::shell::notifications {
namespace {

// Concurrent first callers wait here for a single notify_init. Its failure is remembered too, so
// later calls answer false without another attempt.
bool ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = notify_init(std::string(product::kName).c_str()); });
  return ok;
}

}  // namespace

bool show(const std::string& title, const std::string& body) {
  if (!ready()) return false;
  g_autoptr(NotifyNotification) notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  g_autoptr(GError) error = nullptr;
  return notify_notification_show(notification, &error);
}

void show_later(std::string title, std::string body) {
  // The task owns both strings because it can outlive this call.
  runtime::spawn([title = std::move(title), body = std::move(body)] { (void)show(title, body); });
}

}  // namespace ostrel::shell::notifications

namespace ostrel::shell {
namespace {

// A desktop program may always notify; there is no permission to ask for.
ServiceResult is_permission_granted(ServiceRequest&) { return json(true); }
ServiceResult request_permission(ServiceRequest&) { return json("granted"); }

ServiceResult notify(ServiceRequest& r) {
  // A title that does not decode ends the call with its error before anything is queued.
  OSTREL_TRY(auto title, r.arg<std::string>("title"));
  OSTREL_TRY(auto body, r.opt<std::string>("body"));
  notifications::show_later(std::move(title), body.value_or(""));
  // null tells the page that the notification was queued, not that it was shown.
  return json(nullptr);
}

constexpr ServiceRow kNotificationRows[] = {
    {"notification|is_permission_granted", Access::Granted, is_permission_granted, ""},
    {"notification|request_permission", Access::Granted, request_permission, ""},
    {"notification|notify", Access::Granted, notify, "title body?"},
};

}  // namespace

std::span<const ServiceRow> notification_rows() { return kNotificationRows; }

}  // namespace ostrel::shell
