#pragma once
// The shell's services offered to the page ("store|get", "http|fetch", ...), reached through the same
// bridge as the native commands but routed here, behind the access rules of the main window.
//
// Every operation is one row of one table, service_table(): its name, whether the page may call it, its
// handler and the argument keys the handler decodes. The router and the access rule read that table, and
// tests hold the UI's command map and docs/bridge.md to it, so an operation is added in one place.

#include "base/command.h"
#include "base/dispatcher.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel::shell {

class WebApp;

// Whether the page of the main window may call an operation.
enum class Access { Granted, Refused };

// Answers a service call. May be called on any thread, exactly once.
using ServiceReply = Reply;

// What a handler that answers later returns, once it has taken the reply with answer_later().
struct Later {};
inline constexpr Later kLater{};

// A handler's outcome: the answer now, kLater, or the user's error text. Decode with OSTREL_TRY as in
// command handlers; an early `return std::unexpected(...)` answers the error.
using ServiceResult = std::expected<std::variant<json, Later>, std::string>;

class ServiceRequest {
 public:
  std::string name;  // "<service>|<operation>"
  json args = json::object();
  std::optional<Bytes> bytes;  // raw-bytes calls (fs|write, fs|write_file)
  Headers headers;             // lower-case names
  WebApp* app = nullptr;

  // Argument decoding with the same texts as the commands, limited to the row's declared keys.
  template <class T>
  std::expected<T, std::string> arg(std::string_view key) const {
    return as_call().arg<T>(key);
  }
  template <class T>
  std::expected<std::optional<T>, std::string> opt(std::string_view key) const {
    return as_call().opt<T>(key);
  }

  // Takes the reply for an answer that comes later (from a worker, a dialog, the desktop); the handler
  // then returns kLater and must not answer through its result.
  ServiceReply answer_later();

 private:
  friend void handle_service(ServiceRequest request, ServiceReply reply);
  Call as_call() const;

  ServiceReply reply_;
  bool taken_ = false;
  ArgSpec declared_;
};

using ServiceHandler = ServiceResult (*)(ServiceRequest& request);

struct ServiceRow {
  std::string_view name;
  Access access;
  ServiceHandler handler;  // null only for a refused row
  ArgSpec args;            // the keys the handler decodes
};

// Every operation the page may name, granted or refused, in one list.
std::span<const ServiceRow> service_table();

// The row of the name, or null.
const ServiceRow* find_service(std::string_view name);

// Whether the name has the form of a service operation ("<service>|<operation>").
bool is_service_name(std::string_view name);

// The access rule of the main window: whether the page may call the operation.
bool granted(std::string_view name);

// "Command {} not allowed by ACL"
std::string not_allowed(std::string_view name);

// Routes a call: refuses operations the access rule does not grant ("Command {} not allowed by ACL"),
// otherwise runs the row's handler on this (the main) thread.
void handle_service(ServiceRequest request, ServiceReply reply);

// Turns an outcome without a value into an answer (null).
inline ServiceResult answer(const std::expected<void, std::string>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return json(nullptr);
}

// Turns an outcome with a value into an answer, converted to JSON.
template <class T>
ServiceResult answer(const std::expected<T, std::string>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return json(*outcome);
}

}  // namespace ostrel::shell
