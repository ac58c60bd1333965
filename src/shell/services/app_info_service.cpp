// app|*: the application's identity and the deployment settings the page reads at start instead of
// values baked into its bundle.

#include "platform/product.h"
#include "platform/settings.h"
#include "shell/services/page_services.h"

namespace ostrel::shell {
namespace {

ServiceResult app_name(ServiceRequest&) { return json(std::string(product::kName)); }
ServiceResult app_version(ServiceRequest&) { return json(std::string(product::kVersion)); }
ServiceResult app_identifier(ServiceRequest&) { return json(std::string(product::kIdentifier)); }

ServiceResult app_settings(ServiceRequest&) {
  const auto& d = settings::deployment();
  return json{{"apiOrigin", d.api_origin},
              {"makerDomain", d.maker_domain},
              {"supportEmail", d.support_email},
              {"downloadPage", d.download_page}};
}

constexpr ServiceRow kAppInfoRows[] = {
    {"app|name", Access::Granted, app_name, ""},
    {"app|version", Access::Granted, app_version, ""},
    {"app|identifier", Access::Granted, app_identifier, ""},
    {"app|settings", Access::Granted, app_settings, ""},
};

}  // namespace

std::span<const ServiceRow> app_info_rows() { return kAppInfoRows; }

}  // namespace ostrel::shell
