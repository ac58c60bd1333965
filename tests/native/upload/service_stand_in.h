#pragma once
// The stand-in of the online service (tests/service/stand-in) on 127.0.0.1 for one test suite, with a
// signed-in user, and a small client of its control endpoints.

#include "platform/http_client.h"
#include "test_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ostrel::testing {

class ServiceStandIn {
 public:
  // Starts it and waits (at most 30 s) for "LISTENING <port>"; throws with the reason otherwise.
  ServiceStandIn() {
    std::string program = test_paths::source_dir() + "/tests/service/stand-in";
    std::vector<std::string> args = {program, "--host", "127.0.0.1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error(program + " could not be started (run scripts/setup for its npm packages)");
    }
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[64];
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (!seen.starts_with("LISTENING ")) {
      stop();
      throw std::runtime_error("the stand-in service did not come up within 30 s: " + seen);
    }
    port_ = std::stoi(seen.substr(10));
  }
  ~ServiceStandIn() { stop(); }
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
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace ostrel::testing
