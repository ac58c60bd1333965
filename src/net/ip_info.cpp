/*
 * Fetches one JSON document from the IP-information service and passes it on without interpreting
 * its fields. Failed sends and undecodable bodies both end as error texts, worded by different
 * helpers.
 */
#include "net/ip_info.h"

#include "net/client.h"
#include "platform/json_read.h"
#include "platform/text.h"

namespace ostrel::net {

std::string ip_info_url(const std::string& service, std::string_view query) {
  auto q = text::trim(query);
  // The query is trimmed first, so blanks alone count as empty, and " x " asks for "/x/json/".
  if (q.empty()) return service + "/json/";
  return service + "/" + std::string(q) + "/json/";
}

std::expected<json, std::string> ip_info(http::Client& client, const std::string& service, std::string_view query) {
  auto answer = client.send(request(ip_info_url(service, query)));
  if (!answer) return std::unexpected(error_text(answer.error()));
  auto document = json_read::parse_ordered(answer->body);
  if (!document) return std::unexpected(decode_error(document.error()));
  return std::move(*document);
}

}  // namespace ostrel::net
