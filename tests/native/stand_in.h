#pragma once
// The stand-in of the online service (tests/service/stand-in) on 127.0.0.1 as a child process of a test,
// with a small client of its routes and control endpoints (tests/service/README.md). A test program
// shares one through service(); a fixture that needs a service of its own (an empty voice record, its own
// users) holds a StandIn itself.

#include "child_process.h"
#include "platform/http_client.h"
#include "test_paths.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::testing {

class StandIn {
 public:
  using Json = nlohmann::ordered_json;

  // Starts it on the loopback address and port (0: a free one) and waits (at most 30 s) for
  // "LISTENING <port>"; throws with the reason otherwise.
  explicit StandIn(const std::string& host = "127.0.0.1", int port = 0)
      : child_({test_paths::source_dir() + "/tests/service/stand-in", "--host", host, "--port", std::to_string(port)}) {
    auto line = child_.read_line(std::chrono::seconds(30));
    if (!line || !line->starts_with("LISTENING "))
      throw std::runtime_error(
          "the stand-in service did not come up within 30 s (scripts/setup installs its packages): " +
          line.value_or(""));
    origin_ = "http://" + host + ":" + line->substr(10);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::string& origin() const { return origin_; }
  std::string url(const std::string& path) const { return origin_ + path; }

  // One request with a JSON body (or none); throws when no answer arrives.
  http::Response call(const std::string& method, const std::string& path, const std::optional<Json>& body = {},
                      const http::HeaderList& headers = {}) {
    http::Request r;
    r.method = method;
    r.url = origin_ + path;
    r.headers = headers;
    r.timeout = std::chrono::seconds(30);
    if (body) {
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = body->dump();
    }
    std::lock_guard lock(client_mutex_);
    auto answer = client_.send(r);
    if (!answer) throw std::runtime_error(method + " " + path + ": " + answer.error().message);
    return *answer;
  }

  // A control request; the answer's body as JSON (null when empty). Throws unless the status is 2xx.
  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    auto answer = call(method, path, body.is_null() ? std::nullopt : std::optional<Json>(body));
    if (answer.status < 200 || answer.status > 299)
      throw std::runtime_error(method + " " + path + ": " + std::to_string(answer.status) + " " + answer.body);
    return answer.body.empty() ? Json(nullptr) : Json::parse(answer.body);
  }

  // A new user with a signed-in session; answers the bearer token.
  std::string signed_in_user(const std::string& username, const std::string& password = "parola1234") {
    control("POST", "/__control/users",
            Json{{"username", username}, {"password", password}, {"email", username + "@example.com"}});
    auto login = call("POST", "/api/auth/login", Json{{"username", username}, {"password", password}});
    auto doc = Json::parse(login.body, nullptr, false);
    if (login.status != 200 || !doc.is_object() || !doc.contains("token"))
      throw std::runtime_error("sign-in failed: " + login.body);
    return doc["token"].get<std::string>();
  }

  // The recorded requests below the path prefix, in arrival order.
  std::vector<Json> requests(const std::string& prefix = "/api/sync/") {
    std::vector<Json> out;
    for (auto& r : control("GET", "/__control/requests"))
      if (r["path"].get<std::string>().starts_with(prefix)) out.push_back(r);
    return out;
  }
  void forget_requests() { control("DELETE", "/__control/requests"); }

  // Installs a fault for the requests it names, or takes every fault away.
  void fault(const Json& rule) { control("POST", "/__control/fault", rule); }
  void clear_faults() { control("DELETE", "/__control/fault"); }

  // The UDP port of its voice server, and the datagrams that server has received.
  std::uint16_t voice_port() { return control("GET", "/__control/voice")["port"].get<std::uint16_t>(); }
  std::vector<Json> voice_received() {
    Json snapshot = control("GET", "/__control/voice");
    return snapshot["received"].get<std::vector<Json>>();
  }

 private:
  Child child_;
  std::string origin_;
  std::mutex client_mutex_;
  http::Client client_;  // one connection kept for the control calls, under client_mutex_
};

// The stand-in this test program shares, started on first use.
inline StandIn& service() {
  static StandIn s;
  return s;
}

// The base with a suffix unique in this run (user names on a shared stand-in).
inline std::string unique_name(const std::string& base) {
  static std::atomic<int> n{0};
  return base + std::to_string(::getpid()) + "x" + std::to_string(++n);
}

}  // namespace ostrel::testing
