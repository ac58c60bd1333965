#pragma once
// The shell's services offered to the page ("store|get", "http|fetch", ...), reached through the same
// bridge as the native commands but routed here, behind the access rules of the main window.

#include "lib/command.h"
#include "lib/dispatcher.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::shell {

class WebApp;

struct ServiceRequest {
  std::string name;  // "<service>|<operation>"
  json args = json::object();
  std::optional<Bytes> bytes;  // raw-bytes calls (fs|write, fs|write_file)
  Headers headers;             // lower-case names
  WebApp* app = nullptr;

  // Argument decoding with the same texts as the commands.
  template <class T>
  std::expected<T, std::string> arg(std::string_view key) const {
    return as_call().arg<T>(key);
  }
  template <class T>
  std::expected<std::optional<T>, std::string> opt(std::string_view key) const {
    return as_call().opt<T>(key);
  }

 private:
  Call as_call() const {
    Call c;
    c.name = name;
    c.payload = args;
    return c;
  }
};

// Answers a service call. May be called on any thread, exactly once.
using ServiceReply = Reply;
// Runs on the main thread. Long work goes to runtime::spawn and answers from there.
using ServiceHandler = std::function<void(ServiceRequest, ServiceReply)>;

class Services {
 public:
  void add(std::string name, ServiceHandler handler);
  // Whether the name has the form of a service operation ("<service>|<operation>").
  static bool is_service_name(std::string_view name);
  // Refuses operations outside the access rules ("Command {} not allowed by ACL") and unknown ones
  // ("Command {} not found"); otherwise runs the handler.
  void handle(ServiceRequest request, ServiceReply reply) const;

 private:
  std::map<std::string, ServiceHandler, std::less<>> handlers_;
};

// The access rules of the main window: whether the page may call the operation.
bool granted(std::string_view name);

// "Command {} not allowed by ACL"
std::string not_allowed(std::string_view name);

}  // namespace ostrel::shell
