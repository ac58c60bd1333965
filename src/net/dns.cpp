/*
 * Collects a name's DNS records by sending one query per record type and joining the results.
 * lookup passes the parsed body to answer_records, which picks the usable elements and labels
 * them. The result therefore follows the order of kRecordTypes first and the resolver's own order
 * second. The JSON form comes from one shared field list.
 */
#include "net/dns.h"

#include "base/record.h"
#include "net/client.h"
#include "platform/json_read.h"

#include <tuple>

namespace ostrel::net {

std::vector<DnsRecord> answer_records(const json& document, std::string_view type) {
  std::vector<DnsRecord> out;
  if (!document.is_object()) return out;
  auto answer = document.find("Answer");
  if (answer == document.end() || !answer->is_array()) return out;
  for (const auto& element : *answer) {
    if (!element.is_object()) continue;
    auto data = element.find("data");
    // The label is the type asked for, not one read from the element: an alias listed in the
    // answer to an "A" query is also stored as "A". Elements without a text "data" are skipped and
    // the rest still count.
    if (data != element.end() && data->is_string()) out.push_back({std::string(type), data->get<std::string>()});
  }
  return out;
}

std::vector<DnsRecord> lookup(http::Client& client, const std::string& resolver, std::string_view name) {
  std::vector<DnsRecord> records;
  for (auto type : kRecordTypes) {
    auto r = request(resolver + "/dns-query?name=" + std::string(name) + "&type=" + std::string(type));
    r.headers.emplace_back("Accept", "application/dns-json");
    auto answer = client.send(r);
    if (!answer) continue;
    auto document = json_read::parse_ordered(answer->body);
    if (!document) continue;
    auto found = answer_records(*document, type);
    records.insert(records.end(), found.begin(), found.end());
  }
  return records;
}

namespace {

const auto& dns_fields() {
  static const auto fields =
      std::tuple{record::required("type", &DnsRecord::type), record::required("value", &DnsRecord::value)};
  return fields;
}

}  // namespace

json to_json(const DnsRecord& r) { return record::write(r, dns_fields()); }
json to_json(const std::vector<DnsRecord>& records) { return record::encode(records); }

}  // namespace ostrel::net
