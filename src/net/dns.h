#pragma once
// DNS lookups through a DNS-over-HTTPS resolver of the JSON form.

#include "base/json.h"
#include "platform/http_client.h"

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::net {

inline constexpr std::string_view kRecordTypes[] = {"A", "AAAA", "MX", "TXT", "NS", "CNAME"};

struct DnsRecord {
  std::string type;   // the queried type
  std::string value;  // the record's data as the resolver gives it
};

// The answer records of one resolver document ("Answer" elements whose "data" is a text).
std::vector<DnsRecord> answer_records(const json& document, std::string_view type);

// Queries every record type in order with the one client; a failed query or a body that is not JSON
// contributes nothing. The resolver is a base address without trailing "/".
std::vector<DnsRecord> lookup(http::Client& client, const std::string& resolver, std::string_view name);

json to_json(const DnsRecord& dns_record);
json to_json(const std::vector<DnsRecord>& records);

}  // namespace ostrel::net
