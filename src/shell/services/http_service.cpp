// http|*: requests from the page, sent by the shell within the HTTP scope (HTTPS to the API host and to
// hosts below the maker's domain).

#include "platform/settings.h"
#include "shell/services/base64.h"
#include "shell/services/page_http.h"
#include "shell/services/page_services.h"
#include "shell/web_app.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace ostrel::shell {
namespace {

PageHttp& http_of(const ServiceRequest& r) { return r.app->state<PageHttp>(); }

ServiceResult fetch(ServiceRequest& r) {
  PageHttp::FetchArgs args;
  OSTREL_TRY(args.method, r.arg<std::string>("method"));
  OSTREL_TRY(args.url, r.arg<std::string>("url"));
  OSTREL_TRY(auto headers, r.arg<std::vector<std::vector<std::string>>>("headers"));
  OSTREL_TRY(auto body, r.opt<std::string>("body"));
  OSTREL_TRY(auto whole, r.opt<bool>("whole"));
  args.whole = whole.value_or(false);
  for (const auto& pair : headers) {
    if (pair.size() != 2) return std::unexpected(std::string("a header must be a [name, value] pair"));
    args.headers.emplace_back(pair[0], pair[1]);
  }
  if (body) {
    auto bytes = base64::decode(*body);
    if (!bytes) return std::unexpected("request body: " + bytes.error());
    args.body = std::move(*bytes);
  }
  http_of(r).fetch(std::move(args), r.answer_later());
  return kLater;
}

ServiceResult fetch_read_body(ServiceRequest& r) {
  OSTREL_TRY(auto rid, r.arg<std::uint32_t>("rid"));
  http_of(r).read_body(rid, r.answer_later());
  return kLater;
}

// The raw road's read: the request id in the header x-rid, the answer the body's next bytes.
ServiceResult fetch_read(ServiceRequest& r) {
  auto header = r.headers.find("x-rid");
  if (header == r.headers.end()) return std::unexpected(std::string("http|fetch_read needs the header x-rid"));
  std::uint32_t rid = 0;
  try {
    rid = static_cast<std::uint32_t>(std::stoul(header->second));
  } catch (...) { return std::unexpected("invalid x-rid: " + header->second); }
  http_of(r).read_bytes(rid, r.answer_later());
  return kLater;
}

ServiceResult fetch_cancel(ServiceRequest& r) {
  OSTREL_TRY(auto rid, r.arg<std::uint32_t>("rid"));
  http_of(r).cancel(rid);
  return json(nullptr);
}

constexpr ServiceRow kHttpRows[] = {
    {"http|fetch", Access::Granted, fetch, "method url headers body? whole?"},
    {"http|fetch_read_body", Access::Granted, fetch_read_body, "rid"},
    {"http|fetch_read", Access::Granted, fetch_read, kBytesArgs},
    {"http|fetch_cancel", Access::Granted, fetch_cancel, "rid"},
};

}  // namespace

std::span<const ServiceRow> http_rows() { return kHttpRows; }

void prepare_http_service(WebApp& app) {
  const auto& d = settings::deployment();
  auto idle = PageHttp::kIdleLimit;
  // End-to-end tests of a stalled answer cannot wait half a minute: with the test switch, and only then,
  // ZEMLOR_TEST_HTTP_IDLE_S sets the idle limit.
  if (const char* env = std::getenv("ZEMLOR_TEST_HTTP_IDLE_S"); env && app.options().automation) {
    if (int seconds = std::atoi(env); seconds > 0) idle = std::chrono::seconds(seconds);
  }
  app.manage(std::make_shared<PageHttp>(scope::HttpScope(d.api_origin, d.maker_domain), PageHttp::kReaderWait, idle));
}

}  // namespace ostrel::shell
