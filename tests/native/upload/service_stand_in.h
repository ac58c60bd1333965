#pragma once
// The stand-in of the online service (tests/service/stand-in) on 127.0.0.1 for one test suite, with a
// signed-in user, and a small client of its control endpoints.

#include "child_process.h"
#include "platform/http_client.h"
#include "test_paths.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::testing {

class ServiceStandIn {
 public:
  // Starts it and waits (at most 30 s) for "LISTENING <port>"; throws with the reason otherwise.
  ServiceStandIn() : child_({test_paths::source_dir() + "/tests/service/stand-in", "--host", "127.0.0.1"}) {
    auto line = child_.read_line(std::chrono::seconds(30));
    if (!line || !line->starts_with("LISTENING "))
      throw std::runtime_error("the stand-in service did not come up within 30 s (scripts/setup installs it): " +
                               line.value_or(""));
    port_ = std::stoi(line->substr(10));
  }
  ServiceStandIn(const ServiceStandIn&) = delete;
  ServiceStandIn& operator=(const ServiceStandIn&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // One request with a JSON body (or none); the answer's status and parsed body (null when empty).
  std::pair<int, nlohmann::json> call(const std::string& method, const std::string& path,
                                      const nlohmann::json& body = nullptr, const std::string& token = "") const {
    http::Request r;
    r.method = method;
    r.url = url(path);
    r.timeout = std::chrono::seconds(30);
    if (!body.is_null()) {
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = body.dump();
    }
    if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
    http::Client client;
    auto answer = client.send(r);
    if (!answer) throw std::runtime_error("stand-in request failed: " + answer.error().message);
    auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
    return {answer->status, parsed.is_discarded() ? nlohmann::json(answer->body) : parsed};
  }

  // Creates the user and signs in; answers the bearer token.
  std::string sign_in(const std::string& username, const std::string& password) const {
    auto [created, _] = call("POST", "/__control/users",
                             {{"username", username}, {"password", password}, {"email", username + "@example.com"}});
    if (created != 201) throw std::runtime_error("user not created: " + std::to_string(created));
    auto [status, answer] = call("POST", "/api/auth/login", {{"username", username}, {"password", password}});
    if (status != 200 || !answer.contains("token")) throw std::runtime_error("sign-in failed: " + answer.dump());
    return answer["token"].get<std::string>();
  }

 private:
  Child child_;
  int port_ = 0;
};

}  // namespace ostrel::testing
