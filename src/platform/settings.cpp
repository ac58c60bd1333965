/*
 * Builds the deployment record from the compiled-in JSON text, with four environment variables
 * able to replace values. The first deployment() call runs load(); a variable changed after that
 * has no effect.
 */
#include "platform/settings.h"

#include "platform/deployment_json.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace ostrel::settings {
namespace {

std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::move(fallback);
}

Deployment load() {
  // Malformed text or a missing member throws out of deployment(), and the next call then runs
  // load() again.
  auto j = nlohmann::json::parse(kDeploymentJson);
  Deployment d;
  d.api_origin = without_trailing_slash(env_or("ZEMLOR_API_ORIGIN", j.at("apiOrigin").get<std::string>()));
  d.maker_domain = j.at("makerDomain").get<std::string>();
  d.support_email = j.at("supportEmail").get<std::string>();
  d.download_page = j.at("downloadPage").get<std::string>();
  d.update_endpoint = j.at("updateEndpoint").get<std::string>();
  // The manifest lives on the API host, so a stand-in service named for the API serves it too.
  const std::string built_origin = without_trailing_slash(j.at("apiOrigin").get<std::string>());
  // The added "/" ends the match at the host: an origin ending in "api.test" does not claim an
  // endpoint on "api.test2". Endpoints on other hosts stay as built.
  if (d.api_origin != built_origin && d.update_endpoint.rfind(built_origin + "/", 0) == 0)
    d.update_endpoint = d.api_origin + d.update_endpoint.substr(built_origin.size());
  d.update_public_key = j.at("updatePublicKey").get<std::string>();
  d.ip_info_service =
      without_trailing_slash(env_or("ZEMLOR_IP_INFO_SERVICE", j.at("ipInfoService").get<std::string>()));
  d.dns_resolver = without_trailing_slash(env_or("ZEMLOR_DNS_RESOLVER", j.at("dnsResolver").get<std::string>()));
  d.extra_ca_file = env_or("ZEMLOR_EXTRA_CA", "");
  return d;
}

}  // namespace

const Deployment& deployment() {
  static const Deployment d = load();
  return d;
}

}  // namespace ostrel::settings
