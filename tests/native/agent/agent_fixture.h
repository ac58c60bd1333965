#pragma once
// The agent tests' fixture: one signed-in user with this device registered on the stand-in service, a
// test application whose device session points there, and helpers that save connection profiles and run
// jobs through the job task against the run's real servers.

#include "agent/access.h"
#include "agent/run.h"
#include "agent/task.h"
#include "db/state.h"
#include "redisdb/state.h"
#include "session/config_file.h"
#include "session/state.h"
#include "ssh_server.h"
#include "stand_in.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::agent {
namespace {

using Json = testing::StandIn::Json;
using testing::service;

std::string env_or_fail(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    ADD_FAILURE() << name << " is not set: run the tests through scripts/test, or start the servers by hand with "
                  << "`source scripts/lib/servers.sh && servers_start postgres mariadb redis sshd`";
    return {};
  }
  return v;
}

// One signed-in user with this device registered, a test application whose device session points at
// the stand-in, and helpers to save profiles and run jobs.
class Agent : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = testing::unique_name("ajan");
    token_ = service().signed_in_user(user_);
    auto registered =
        service().call("POST", "/api/sync/devices",
                       Json{{"name", "Test PC"}, {"platform", "linux"}, {"fingerprint", std::string(64, 'd')}},
                       {{"Authorization", "Bearer " + token_}});
    Json doc = Json::parse(registered.body);
    ASSERT_EQ(registered.status, 201) << registered.body;
    device_id_ = doc["device"]["id"].get<std::int64_t>();
    device_key_ = doc["deviceKey"].get<std::string>();
    auto& sync = app_.state<session::SyncState>();
    session::init_dir(app_, sync);
    std::lock_guard lock(sync.mutex);
    sync.inner.api = service().origin();
    sync.inner.token = token_;
    sync.inner.cfg.device_id = device_id_;
    sync.inner.cfg.device_key = device_key_;
  }

  http::HeaderList as_device() const {
    return {{"Authorization", "Bearer " + token_},
            {"X-Sync-Device", std::to_string(device_id_)},
            {"X-Sync-Key", device_key_}};
  }

  // Saves this device's settings the way the access panel does (through agent_device_put).
  void allow(bool enabled, bool all, const std::vector<std::int64_t>& ids = {}) {
    json body = json::object();
    body["enabled"] = enabled;
    body["allowAllConnections"] = all;
    body["connectionIds"] = ids;
    json args = json::object();
    args["deviceId"] = device_id_;
    args["body"] = body;
    auto r = ssh_testing::dispatch(app_, "agent_device_put", args);
    ASSERT_TRUE(r.has_value()) << r.error();
  }

  std::int64_t profile(const std::string& type, const Json& data) {
    auto r = service().call("POST", "/api/connections",
                            Json{{"type", type}, {"name", "p-" + type}, {"connectionData", data}},
                            {{"Authorization", "Bearer " + token_}});
    EXPECT_EQ(r.status, 201) << r.body;
    return Json::parse(r.body)["id"].get<std::int64_t>();
  }

  struct Outcome {
    std::string status;  // of the last event
    std::optional<std::string> error;
    json result;                     // the posted result (done)
    std::vector<std::string> posts;  // the status bodies as the service received them
    std::vector<json> events;
  };

  // Creates the job on the service, runs it through the job task and waits until its work has ended.
  // `right_after` runs as soon as the job task has posted its outcome, before that wait (a job past its
  // limit has posted its error while its work may still be winding down).
  Outcome run(const std::string& kind, std::optional<std::int64_t> connection, const json& args,
              std::optional<std::uint64_t> timeout = std::nullopt, const std::function<void()>& right_after = {}) {
    Json create{{"username", user_}, {"deviceId", device_id_}, {"kind", kind}, {"deliver", false}};
    auto created = service().call("POST", "/__control/agent/jobs", create);
    AgentJob job;
    job.job_id = Json::parse(created.body)["jobId"].get<std::string>();
    job.kind = kind;
    job.connection_id = connection;
    job.connection_name = "Profil";
    job.timeout_seconds = timeout;
    job.args = args;
    {
      std::lock_guard lock(app_.mutex);
      app_.events.clear();
    }
    handle_job(app_, job);
    if (right_after) right_after();
    EXPECT_TRUE(ssh_testing::eventually([] { return running_work() == 0; }, std::chrono::seconds(60)))
        << "the job's work did not end";
    Outcome out;
    auto record = Json::parse(service().call("GET", "/__control/agent/jobs/" + job.job_id).body);
    for (const auto& p : record["posts"]) out.posts.push_back(p["body"].get<std::string>());
    std::lock_guard lock(app_.mutex);
    for (const auto& [name, payload] : app_.events)
      if (name == "agent:job") out.events.push_back(payload);
    if (!out.events.empty()) {
      out.status = out.events.back()["status"].get<std::string>();
      if (out.events.back()["error"].is_string()) out.error = out.events.back()["error"].get<std::string>();
    }
    if (out.posts.size() == 2) {
      json last = json::parse(out.posts[1]);
      if (last.contains("result")) out.result = last["result"];
    }
    return out;
  }

  std::int64_t ssh_profile() {
    return profile("ssh", Json{{"host", env_or_fail("OSTREL_SSH_HOST")},
                               {"port", env_or_fail("OSTREL_SSH_PORT")},
                               {"username", env_or_fail("OSTREL_SSH_PASSWORD_USER")},
                               {"password", env_or_fail("OSTREL_SSH_PASSWORD")}});
  }

  std::size_t db_sessions() { return app_.state<db::DbState>().sessions.size(); }
  std::size_t redis_sessions() { return app_.state<redisdb::RedisState>().sessions.size(); }

  Json pg_profile() {
    return Json{
        {"host", env_or_fail("OSTREL_PG_HOST")},         {"port", std::stoi("0" + env_or_fail("OSTREL_PG_PORT"))},
        {"username", env_or_fail("OSTREL_PG_USER")},     {"password", env_or_fail("OSTREL_PG_PASSWORD")},
        {"database", env_or_fail("OSTREL_PG_DATABASE")}, {"dbType", "postgresql"}};
  }
  Json my_profile() {
    // The port as a text and the kind as a number: the profile readers take both.
    return Json{{"host", env_or_fail("OSTREL_MYSQL_HOST")},         {"port", env_or_fail("OSTREL_MYSQL_PORT")},
                {"username", env_or_fail("OSTREL_MYSQL_USER")},     {"password", env_or_fail("OSTREL_MYSQL_PASSWORD")},
                {"database", env_or_fail("OSTREL_MYSQL_DATABASE")}, {"type", 1}};
  }

  ssh_testing::SshTestApp app_;
  std::string user_;
  std::string token_;
  std::int64_t device_id_ = 0;
  std::string device_key_;
};

json write(const std::string& sql) { return json{{"write", true}, {"query", sql}}; }

class AgentDb : public Agent, public ::testing::WithParamInterface<std::string> {
 protected:
  Json db_profile() { return GetParam() == "postgresql" ? pg_profile() : my_profile(); }
};

}  // namespace
}  // namespace ostrel::agent
