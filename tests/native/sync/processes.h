#pragma once
// Test equipment of the device-session tests: the stand-in of the online service (tests/service) as a
// child process with its control endpoints, and the headless command runner as an interactive child
// process, one per simulated device (its own data folder, user and machine id).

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
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ostrel::sync_testing {

using Json = nlohmann::ordered_json;

// A child process with pipes to its standard input and output, stopped (SIGTERM, then waited for) when
// this object goes.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra_env) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      auto name = entry.substr(0, entry.find('='));
      if (!extra_env.contains(name)) env_text.push_back(entry);
    }
    for (const auto& [k, v] : extra_env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = args;
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) throw std::runtime_error("could not start " + args[0]);
  }
  ~Child() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  void write_line(const std::string& line) {
    std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(in_, p, left);
      if (n <= 0) throw std::runtime_error("the child's input is closed");
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // The next line of output, or empty when the deadline passes or the output ends first.
  std::optional<std::string> read_line(std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// The stand-in service on a free loopback port.
class Service {
 public:
  Service() : child_({test_paths::source_dir() + "/tests/service/stand-in", "--host", "127.0.0.1"}, {}) {
    auto line = child_.read_line(std::chrono::seconds(30));
    if (!line || !line->starts_with("LISTENING "))
      throw std::runtime_error("the stand-in service did not start (is `npm ci` done in tests/service?)");
    origin_ = "http://127.0.0.1:" + line->substr(10);
  }

  const std::string& origin() const { return origin_; }

  // One request to the service; throws when no answer arrives.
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
    auto answer = client_.send(r);
    if (!answer) throw std::runtime_error(method + " " + path + ": " + answer.error().message);
    return *answer;
  }

  // A user with a signed-in session; answers the bearer token.
  std::string signed_in_user(const std::string& username) {
    call("POST", "/__control/users",
         Json{{"username", username}, {"password", "parola1234"}, {"email", username + "@example.com"}});
    auto login = call("POST", "/api/auth/login", Json{{"username", username}, {"password", "parola1234"}});
    auto doc = Json::parse(login.body);
    if (!doc.contains("token")) throw std::runtime_error("sign-in failed: " + login.body);
    return doc["token"].get<std::string>();
  }

  // The recorded requests below the path prefix, in arrival order.
  std::vector<Json> requests(const std::string& prefix = "/api/sync/") {
    std::vector<Json> out;
    for (auto& r : Json::parse(call("GET", "/__control/requests").body))
      if (r["path"].get<std::string>().starts_with(prefix)) out.push_back(r);
    return out;
  }
  void forget_requests() { call("DELETE", "/__control/requests"); }

  // Installs a fault (see tests/service/README.md).
  void fault(const Json& rule) {
    auto answer = call("POST", "/__control/fault", rule);
    if (answer.status != 201) throw std::runtime_error("fault refused: " + answer.body);
  }
  void clear_faults() { call("DELETE", "/__control/fault"); }

 private:
  Child child_;
  std::string origin_;
  http::Client client_;
};

// The command line of a device runner. `as_user`: when this process is root, the runner runs without
// root's power to read and write past file permissions (setpriv drops those two capabilities), so that
// a file made unreadable or a folder made read-only stops it as it stops a user.
inline std::vector<std::string> runner_command(bool as_user) {
  std::vector<std::string> args;
  if (as_user && geteuid() == 0)
    args = {"setpriv", "--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search",
            "--"};
  args.push_back(test_paths::binary_dir() + "/tests/command-runner");
  return args;
}

// One simulated device: a command runner with its own data folder, home, user and machine id.
class Device {
 public:
  Device(const std::filesystem::path& home, const std::string& user, const std::string& machine_id,
         bool as_user = false)
      : home_(home),
        command_(runner_command(as_user)),
        env_({{"XDG_DATA_HOME", (home / "data").string()},
              {"HOME", home.string()},
              {"USER", user},
              {"OSTREL_MACHINE_ID", machine_id}}),
        child_(std::make_unique<Child>(command_, env_)) {}

  // Kills the runner as a crash would (SIGKILL: nothing of it runs to its end) and starts a new one on
  // the same data, which knows only what the old one had written.
  void crash_and_start_again() {
    ::kill(child_->pid(), SIGKILL);
    child_.reset();
    child_ = std::make_unique<Child>(command_, env_);
  }

  // Runs the command and answers its line ({"ok": ..., "value" or "error"}); events printed meanwhile are
  // kept in events(). Throws when no answer comes within a minute.
  Json run(const std::string& cmd, const Json& args = Json::object()) {
    const int id = ++next_id_;
    child_->write_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    for (;;) {
      auto line = child_->read_line(std::chrono::seconds(60));
      if (!line) throw std::runtime_error("no answer to " + cmd);
      Json doc = Json::parse(*line);
      if (doc.contains("event")) {
        events_.push_back(doc);
        continue;
      }
      if (doc["id"] == id) return doc;
    }
  }
  // The answer's value; throws with the error text when the command failed.
  Json value(const std::string& cmd, const Json& args = Json::object()) {
    Json answer = run(cmd, args);
    if (!answer["ok"].get<bool>()) throw std::runtime_error(cmd + " failed: " + answer["error"].get<std::string>());
    return answer["value"];
  }
  // The error text; throws when the command succeeded.
  std::string error(const std::string& cmd, const Json& args = Json::object()) {
    Json answer = run(cmd, args);
    if (answer["ok"].get<bool>()) throw std::runtime_error(cmd + " succeeded: " + answer["value"].dump());
    return answer["error"].get<std::string>();
  }

  std::filesystem::path sync_dir() const { return home_ / "data" / "com.zemlor.ostrel" / "sync"; }
  const std::filesystem::path& home() const { return home_; }
  const std::vector<Json>& events() const { return events_; }

 private:
  std::filesystem::path home_;
  std::vector<std::string> command_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<Child> child_;
  int next_id_ = 0;
  std::vector<Json> events_;
};

}  // namespace ostrel::sync_testing
