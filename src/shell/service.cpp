/*
 * Routes the page's service calls through one table joined from the rows of the separate services.
 * A call is looked up by name, checked for access and run, and its result becomes the reply. A
 * handler that has to wait takes the reply with answer_later instead, and the router then leaves
 * the answering to it.
 */
#include "shell/service.h"

#include "shell/services/page_services.h"

#include <fmt/format.h>

#include <cstdio>
#include <vector>

namespace ostrel::shell {

std::span<const ServiceRow> service_table() {
  // Built on first use and not changed afterwards, so the row pointers and spans handed out stay
  // valid until the program exits.
  static const std::vector<ServiceRow> rows = [] {
    std::vector<ServiceRow> all;
    for (auto service :
         {app_info_rows(), window_rows(), path_rows(), store_rows(), dialog_rows(), opener_rows(), notification_rows(),
          fs_rows(), http_rows(), download_rows(), process_rows(), updater_rows(), deep_link_rows()})
      all.insert(all.end(), service.begin(), service.end());
    return all;
  }();
  return rows;
}

const ServiceRow* find_service(std::string_view name) {
  // If two rows had the same name, the one from the service listed earlier would be found.
  for (const auto& row : service_table())
    if (row.name == name) return &row;
  return nullptr;
}

bool is_service_name(std::string_view name) { return name.find('|') != std::string_view::npos; }

bool granted(std::string_view name) {
  const ServiceRow* row = find_service(name);
  return row && row->access == Access::Granted && row->handler;
}

std::string not_allowed(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

ServiceReply ServiceRequest::answer_later() {
  // The flag stops handle_service from replying itself. The caller gets its own copy of the reply,
  // since the request ends with handle_service.
  taken_ = true;
  return reply_;
}

Call ServiceRequest::as_call() const {
  Call c;
  c.name = name;
  c.payload = args;
  c.declared = declared_;
  return c;
}

void handle_service(ServiceRequest request, ServiceReply reply) {
  const ServiceRow* row = find_service(request.name);
  // An unknown name gets the same text as a refused operation.
  if (!row || row->access != Access::Granted || !row->handler) {
    reply(std::unexpected(not_allowed(request.name)));
    return;
  }
  // Both must be in place before the handler runs: answer_later hands out the reply, and argument
  // decoding uses the declared keys.
  request.reply_ = reply;
  request.declared_ = row->args;
  ServiceResult result;
  try {
    result = row->handler(request);
  } catch (const std::exception& e) { result = std::unexpected(std::string(e.what())); }
  if (request.taken_) {
    // The handler answers later through the reply it took; an answer in its result would be a second one.
    if (!result || !std::holds_alternative<Later>(*result))
      std::fprintf(stderr, "service %s took its reply and answered at once too; the second answer is dropped\n",
                   row->name.data());
    return;
  }
  if (!result) return reply(std::unexpected(std::move(result).error()));
  if (auto* value = std::get_if<json>(&*result)) return reply(std::move(*value));
  // Reached when a handler returns kLater without having taken the reply; the page still gets an
  // answer.
  reply(std::unexpected(fmt::format("service {} gave no answer", row->name)));
}

}  // namespace ostrel::shell
