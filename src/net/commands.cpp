/*
 * Connects the network tools to the command table. Each handler reads its arguments from the call,
 * runs one tool and hands back either its JSON or its error text; the handlers share no state of
 * their own, and those that need an HTTP client create one per call.
 */
#include "net/commands.h"

#include "net/dns.h"
#include "net/host.h"
#include "net/http_probe.h"
#include "net/ip_info.h"
#include "net/tcp_ping.h"
#include "platform/settings.h"

namespace ostrel::net {
namespace {

Result on_net_ip_info(Call& c) {
  OSTREL_TRY(auto query, c.arg<std::string>("query"));
  http::Client client;
  auto doc = ip_info(client, settings::deployment().ip_info_service, query);
  if (!doc) return std::unexpected(doc.error());
  // The explicit move hands over the document without a copy, since *doc is not moved implicitly
  // on return.
  return std::move(*doc);
}

Result on_net_tcp_ping(Call& c) {
  OSTREL_TRY(auto host, c.arg<std::string>("host"));
  OSTREL_TRY(auto port, c.arg<std::uint16_t>("port"));
  OSTREL_TRY(auto count, c.arg<std::uint32_t>("count"));
  return to_json(tcp_ping(host, port, count));
}

Result on_net_dns(Call& c) {
  OSTREL_TRY(auto name, c.arg<std::string>("name"));
  http::Client client;  // one client for the six queries
  return to_json(lookup(client, settings::deployment().dns_resolver, clean_host(name, Port::Keep)));
}

Result on_net_http(Call& c) {
  OSTREL_TRY(auto url, c.arg<std::string>("url"));
  OSTREL_TRY(auto method, c.arg<std::string>("method"));
  http::Client client;
  auto result = probe(client, url, method);
  if (!result) return std::unexpected(result.error());
  return to_json(*result);
}

// The last field lists the argument names in the order the handler reads them, so a change to one
// belongs in both.
constexpr CommandRow kRows[] = {
    {"net_ip_info", Runs::Task, on_net_ip_info, "query"},
    {"net_tcp_ping", Runs::Task, on_net_tcp_ping, "host port count"},
    {"net_dns", Runs::Task, on_net_dns, "name"},
    {"net_http", Runs::Task, on_net_http, "url method"},
};

}  // namespace

std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::net
