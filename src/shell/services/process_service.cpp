// process|*: the page may end or restart the program.

#include "shell/services/page_services.h"
#include "shell/web_app.h"

namespace ostrel::shell {
namespace {

// Neither operation answers when it works: the page goes away with the process.
ServiceResult exit(ServiceRequest& r) {
  OSTREL_TRY(auto code, r.arg<int>("code"));
  (void)r.answer_later();
  r.app->request_exit(code);
  return kLater;
}

// A restart that cannot start the new process answers why; this one keeps running.
ServiceResult restart(ServiceRequest& r) {
  if (auto started = r.app->restart(); !started) return std::unexpected(started.error());
  (void)r.answer_later();
  return kLater;
}

constexpr ServiceRow kProcessRows[] = {
    {"process|exit", Access::Granted, exit, "code"},
    {"process|restart", Access::Granted, restart, ""},
};

}  // namespace

std::span<const ServiceRow> process_rows() { return kProcessRows; }

}  // namespace ostrel::shell
