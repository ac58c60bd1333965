#pragma once
// Questions to the IP-information service about this machine's public address or another one.

#include "base/json.h"
#include "platform/http_client.h"

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::net {

// The service's address for the query: "/json/" for an empty (trimmed) query, else "/" + query + "/json/".
std::string ip_info_url(const std::string& service, std::string_view query);

// The service's JSON document whatever the status, or the user's error text.
std::expected<json, std::string> ip_info(http::Client& client, const std::string& service, std::string_view query);

}  // namespace ostrel::net
