// http|*: requests from the page, sent by the shell within the HTTP scope (HTTPS to the API host and to
// hosts below the maker's domain).

#include "platform/settings.h"
#include "shell/services/base64.h"
#include "shell/services/page_http.h"
#include "shell/services/page_services.h"
#include "shell/web_app.h"

#include <memory>
#include <vector>

namespace ostrel::shell {

void install_http_service(WebApp& app) {
  auto& s = app.services();
  const auto& d = settings::deployment();
  auto http = std::make_shared<PageHttp>(scope::HttpScope(d.api_origin, d.maker_domain));

  s.add("http|fetch", [http](ServiceRequest request, ServiceReply reply) {
    PageHttp::FetchArgs args;
    auto method = request.arg<std::string>("method");
    if (!method) return reply(std::unexpected(method.error()));
    auto url = request.arg<std::string>("url");
    if (!url) return reply(std::unexpected(url.error()));
    auto headers = request.opt<std::vector<std::vector<std::string>>>("headers");
    if (!headers) return reply(std::unexpected(headers.error()));
    auto body = request.opt<std::string>("body");
    if (!body) return reply(std::unexpected(body.error()));
    args.method = *method;
    args.url = *url;
    for (const auto& pair : headers->value_or(std::vector<std::vector<std::string>>{})) {
      if (pair.size() != 2) return reply(std::unexpected(std::string("a header must be a [name, value] pair")));
      args.headers.emplace_back(pair[0], pair[1]);
    }
    if (*body) {
      auto bytes = base64::decode(**body);
      if (!bytes) return reply(std::unexpected("request body: " + bytes.error()));
      args.body = std::move(*bytes);
    }
    http->fetch(std::move(args), std::move(reply));
  });
  s.add("http|fetch_read_body", [http](ServiceRequest request, ServiceReply reply) {
    auto rid = request.arg<std::uint32_t>("rid");
    if (!rid) return reply(std::unexpected(rid.error()));
    http->read_body(*rid, std::move(reply));
  });
  s.add("http|fetch_cancel", [http](ServiceRequest request, ServiceReply reply) {
    auto rid = request.arg<std::uint32_t>("rid");
    if (!rid) return reply(std::unexpected(rid.error()));
    http->cancel(*rid);
    reply(json(nullptr));
  });
}

}  // namespace ostrel::shell
