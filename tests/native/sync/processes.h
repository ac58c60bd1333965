#pragma once
// Test equipment of the device-session tests: the stand-in of the online service (stand_in.h), and the
// headless command runner as an interactive child process, one per simulated device (its own data
// folder, user and machine id).

#include "child_process.h"
#include "stand_in.h"
#include "test_paths.h"

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::sync_testing {

using Json = nlohmann::ordered_json;

using testing::Child;
using testing::service;  // the stand-in these tests share
using testing::StandIn;
using testing::unique_name;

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
