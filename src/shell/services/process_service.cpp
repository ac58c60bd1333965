// process|*: the page may end or restart the program.

#include "shell/services/page_services.h"
#include "shell/web_app.h"

namespace ostrel::shell {

void install_process_service(WebApp& app) {
  auto& s = app.services();
  // Neither operation answers: the page goes away with the process.
  s.add("process|exit", [&app](ServiceRequest request, ServiceReply reply) {
    auto code = request.arg<int>("code");
    if (!code) return reply(std::unexpected(code.error()));
    app.request_exit(*code);
  });
  s.add("process|restart", [&app](ServiceRequest, ServiceReply) { app.restart(); });
}

}  // namespace ostrel::shell
