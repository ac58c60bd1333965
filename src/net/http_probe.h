#pragma once
// One HTTP request of the network view: status, headers, timing and addresses, without the body.

#include "base/json.h"
#include "platform/http_client.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::net {

struct HttpResult {
  bool ok = false;
  std::uint16_t status = 0;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
  std::uint64_t elapsed_ms = 0;
  std::string final_url;
  std::optional<std::string> server_ip;
};

// The standard reason phrase of a status code, empty for a code without one.
std::string_view reason_phrase(int status);

// The address with "https://" in front unless it starts with "http://" or "https://" (case-sensitive).
std::string with_scheme(std::string url);

// A header value as the view shows it: visible ASCII and tab are kept, anything else gives "".
std::string visible_value(std::string_view value);

// Sends the request (method upper-cased) and answers the head, or the user's error text.
std::expected<HttpResult, std::string> probe(http::Client& client, const std::string& url, std::string_view method);

json to_json(const HttpResult& result);

}  // namespace ostrel::net
