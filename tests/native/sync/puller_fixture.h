#pragma once
// A registered device in the test process whose puller runs against the stand-in, and another device of
// the same user on whose behalf the tests put changes into the service's feed.

#include "file_helpers.h"
#include "local_device.h"
#include "processes.h"
#include "session/config_file.h"
#include "session/hashing.h"
#include "sync/index.h"
#include "sync/puller.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::sync_testing {

// The user, this device (registered with one folder root "Belgeler" and its own mirror root) and a
// second device registered straight with the service.
class PullerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    username_ = unique_name("cekici");
    token_ = service().signed_in_user(username_);
    root_ = home_.path / "Belgeler";
    mirror_root_ = home_.path / "Aynalar";
    std::filesystem::create_directories(root_);
    Json roots = Json::array(
        {{{"localPath", root_.string()}, {"relPath", "Belgeler"}, {"kind", "dir"}, {"mode", "rw"}, {"enabled", true}}});
    auto registered = device_.run("sync_register", {{"token", token_},
                                                    {"api", service().origin()},
                                                    {"name", "Bu Makine"},
                                                    {"platform", "linux"},
                                                    {"replaceDeviceId", nullptr},
                                                    {"roots", roots},
                                                    {"mirrorRoot", mirror_root_.string()}});
    ASSERT_TRUE(registered) << registered.error();
    own_ = *device_.state->inner.cfg.device_id;
    auto other =
        service().call("POST", "/api/sync/devices",
                       Json{{"name", "Öteki Makine"}, {"platform", "linux"}, {"fingerprint", std::string(64, 'e')}},
                       {{"Authorization", "Bearer " + token_}});
    ASSERT_EQ(other.status, 201) << other.body;
    other_ = Json::parse(other.body)["device"]["id"].get<std::int64_t>();
    device_.app.events.clear();
  }

  // A change made by another device: {deviceId (default the other device), path, contentBase64 | kind
  // "dir" | movedFrom | delete, authorDeviceId (default the other device), hasConflict}.
  Json seed(Json change) {
    change["username"] = username_;
    if (!change.contains("deviceId")) change["deviceId"] = other_;
    if (!change.contains("authorDeviceId")) change["authorDeviceId"] = other_;
    auto answer = service().call("POST", "/__control/sync/changes", change);
    if (answer.status != 201) ADD_FAILURE() << "seed refused: " << answer.body;
    return Json::parse(answer.body);
  }
  // A file of this device's own tree written elsewhere (the web page, another device restoring it).
  Json seed_own(const std::string& path, const std::string& bytes) {
    return seed({{"deviceId", own_}, {"path", path}, {"contentBase64", base64(bytes)}});
  }
  Json seed_raw(const Json& entry) {
    auto answer = service().call("POST", "/__control/sync/feed-entry", Json{{"username", username_}, {"entry", entry}});
    if (answer.status != 201) ADD_FAILURE() << "entry refused: " << answer.body;
    return Json::parse(answer.body);
  }

  std::expected<void, std::string> pull(std::stop_token stop = {}) {
    return sync::pull(device_.app, *device_.state, stop);
  }

  void mirror_other() {
    std::lock_guard lock(device_.state->mutex);
    device_.state->inner.cfg.mirrors = {session::MirrorCfg{other_, "", true}};
  }

  std::optional<sync::IndexRow> row(std::int64_t ns, const std::string& rel) {
    auto db = sync::db(device_.sync_dir());
    if (!db) return std::nullopt;
    return sync::idx_get(*db, ns, rel);
  }
  std::int64_t last_seq() {
    std::lock_guard lock(device_.state->mutex);
    return device_.state->inner.cfg.last_seq;
  }
  std::int64_t saved_last_seq() {
    return Json::parse(read_file(device_.sync_dir() / "config.json"))["lastSeq"].get<std::int64_t>();
  }
  std::vector<std::string> event_names() {
    std::lock_guard lock(device_.app.mutex);
    std::vector<std::string> names;
    for (const auto& [name, payload] : device_.app.events) names.push_back(name);
    return names;
  }
  // The paths of the recorded requests below the prefix, with their query.
  std::vector<std::string> requested(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& r : service().requests(prefix)) {
      std::string line = r["path"].get<std::string>();
      std::string sep = "?";
      for (const auto& [key, value] : r["query"].items()) {
        line += sep + key + "=" + value.get<std::string>();
        sep = "&";
      }
      out.push_back(line);
    }
    return out;
  }
  std::size_t count_requests(const std::string& prefix) { return service().requests(prefix).size(); }

  ScratchDir home_{"puller"};
  LocalDevice device_{home_.path / "data"};
  std::string username_;
  std::string token_;
  std::filesystem::path root_;
  std::filesystem::path mirror_root_;
  std::int64_t own_ = 0;
  std::int64_t other_ = 0;
};

}  // namespace ostrel::sync_testing
