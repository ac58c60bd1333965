// app|*: the application's identity and the deployment settings the page reads at start instead of
// values baked into its bundle.

#include "platform/settings.h"
#include "shell/services/page_services.h"
#include "shell/web_app.h"

namespace ostrel::shell {

void install_app_info_service(WebApp& app) {
  auto& s = app.services();
  s.add("app|name", [](ServiceRequest, ServiceReply reply) { reply(json(std::string(kProductName))); });
  s.add("app|version", [](ServiceRequest, ServiceReply reply) { reply(json(std::string(kProductVersion))); });
  s.add("app|identifier", [](ServiceRequest, ServiceReply reply) { reply(json(std::string(kProductIdentifier))); });
  s.add("app|settings", [](ServiceRequest, ServiceReply reply) {
    const auto& d = settings::deployment();
    reply(json{{"apiOrigin", d.api_origin},
               {"makerDomain", d.maker_domain},
               {"supportEmail", d.support_email},
               {"downloadPage", d.download_page}});
  });
}

}  // namespace ostrel::shell
