/*
 * Settles how many body bytes a request may bring back, and forwards finished bodies to json_read
 * with its result or error unchanged.
 */
#include "platform/service_answer.h"

namespace ostrel::service_answer {

// Zero counts as unset and becomes 32 MiB; a wish for 300 MiB is cut to 256 MiB.
void bound(http::Request& request) {
  if (request.max_body == 0) request.max_body = kJsonBytes;
  else if (request.max_body > kDataBytes) request.max_body = kDataBytes;
}

std::expected<nlohmann::json, json_read::ParseError> parse(std::string_view body) { return json_read::parse(body); }

std::expected<nlohmann::ordered_json, json_read::ParseError> parse_ordered(std::string_view body) {
  return json_read::parse_ordered(body);
}

}  // namespace ostrel::service_answer
