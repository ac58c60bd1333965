#pragma once
// A signed-in user with one registered device (a command runner) whose synced folders live in a
// scratch home, and waits on the events the engine prints.

#include "file_helpers.h"
#include "processes.h"
#include "wait.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::sync_testing {

inline std::string body_of(const Json& request) {
  gsize n = 0;
  guchar* raw = g_base64_decode(request["bodyBase64"].get<std::string>().c_str(), &n);
  std::string out(reinterpret_cast<char*>(raw), n);
  g_free(raw);
  return out;
}

// The file's modification time as the commit writes it.
inline std::string iso_mtime(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  char text[32];
  std::tm tm{};
  time_t seconds = st.st_mtim.tv_sec;
  gmtime_r(&seconds, &tm);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

inline Json dir_root(const std::filesystem::path& local, const std::string& rel) {
  return {{"localPath", local.string()}, {"relPath", rel}, {"kind", "dir"}, {"mode", "rw"}, {"enabled", true}};
}

// How often the waits below ask the device for its status, which brings its printed events in.
inline constexpr std::chrono::milliseconds kPollEvery{100};

class SyncedDevice {
 public:
  // A new user with a device runner in a scratch home; register_with registers it.
  SyncedDevice() {
    home_ = std::filesystem::temp_directory_path() / unique_name("ostrel-engine-");
    std::filesystem::create_directories(home_);
    user_ = unique_name("eng");
    token_ = service().signed_in_user(user_);
    device_ = std::make_unique<Device>(home_, user_, unique_name("machine-"));
  }
  ~SyncedDevice() {
    device_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  void register_with(const Json& roots) {
    Json cfg = device_->value("sync_register", {{"token", token_},
                                                {"api", service().origin()},
                                                {"name", "Test PC"},
                                                {"platform", "linux"},
                                                {"replaceDeviceId", nullptr},
                                                {"roots", roots},
                                                {"mirrorRoot", nullptr}});
    device_id_ = cfg["deviceId"].get<std::int64_t>();
  }
  Json start() { return device_->value("sync_start", {{"token", token_}, {"api", service().origin()}}); }

  // Polls (through sync_status, which brings the printed events in) until an event after `from`
  // satisfies the test, or fails the test after the timeout.
  std::size_t wait_event(std::size_t from, const std::function<bool(const Json&)>& test,
                         std::chrono::seconds within = std::chrono::seconds(60)) {
    std::size_t found = 0;
    auto seen = [&] {
      const auto& events = device_->events();
      for (std::size_t i = from; i < events.size(); ++i)
        if (test(events[i])) {
          found = i + 1;
          return true;
        }
      device_->run("sync_status");
      return false;
    };
    if (testing::wait_until(seen, within, kPollEvery)) return found;
    ADD_FAILURE() << "no such event within " << within.count() << " s";
    return device_->events().size();
  }
  // Waits for the next sync:changed after `from`, whoever emits it (the committer or a pull).
  std::size_t wait_changed(std::size_t from, std::chrono::seconds within = std::chrono::seconds(60)) {
    return wait_event(
        from, [](const Json& e) { return e["event"] == "sync:changed"; }, within);
  }
  // Waits for the end of a commit after `from`: the committer reports "syncing" while it uploads and
  // commits and emits sync:changed once its index rows are written. A pull emits sync:changed too, after
  // every pull, but reports "syncing" only while it downloads, which a lone device never does.
  std::size_t wait_committed(std::size_t from, std::chrono::seconds within = std::chrono::seconds(60)) {
    std::size_t found = 0;
    auto ended = [&] {
      const auto& events = device_->events();
      bool syncing = false;
      for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i]["event"] == "sync:status" && events[i]["payload"]["state"] == "syncing") syncing = true;
        if (syncing && events[i]["event"] == "sync:changed") {
          found = i + 1;
          return true;
        }
      }
      device_->run("sync_status");
      return false;
    };
    if (testing::wait_until(ended, within, kPollEvery)) return found;
    ADD_FAILURE() << "no commit ended within " << within.count() << " s";
    return device_->events().size();
  }
  // Waits until the stand-in has recorded `count` requests of this user to a method and path.
  void wait_requests(const std::string& method, const std::string& path, std::size_t count,
                     std::chrono::seconds within = std::chrono::seconds(60)) {
    auto recorded = [&] {
      if (requests_to(method, path).size() >= count) return true;
      device_->run("sync_status");
      return false;
    };
    if (!testing::wait_until(recorded, within, kPollEvery))
      ADD_FAILURE() << "fewer than " << count << " " << method << " " << path << " within " << within.count() << " s";
  }
  std::size_t events_seen() const { return device_->events().size(); }

  // This user's recorded requests of one method and path (a path ending in "*" is a prefix).
  std::vector<Json> requests_to(const std::string& method, const std::string& path) const {
    std::vector<Json> out;
    const bool prefix = path.ends_with("*");
    const std::string stem = prefix ? path.substr(0, path.size() - 1) : path;
    for (auto& r : service().requests("/api/sync/")) {
      const std::string p = r["path"].get<std::string>();
      if (r["headers"].value("authorization", "") != "Bearer " + token_) continue;
      if (r["method"] == method && (prefix ? p.starts_with(stem) : p == stem)) out.push_back(r);
    }
    return out;
  }
  // The service's nodes of this user.
  Json nodes() const { return Json::parse(service().call("GET", "/__control/sync/nodes/" + user_).body)["nodes"]; }

  Device& device() { return *device_; }
  const std::filesystem::path& home() const { return home_; }
  const std::string& user() const { return user_; }
  const std::string& token() const { return token_; }
  std::int64_t device_id() const { return device_id_; }

 private:
  std::filesystem::path home_;
  std::string user_;
  std::string token_;
  std::unique_ptr<Device> device_;
  std::int64_t device_id_ = 0;
};

}  // namespace ostrel::sync_testing
