// A job belongs to the account it started for: a sign-out ends it and nothing of it is posted under the
// next account's credentials; a job handed over twice runs once; and the jobs a killed program left
// running are reported as failed at the next sign-in of their own account, never with another's.

#include "agent_fixture.h"
#include "child_process.h"
#include "test_paths.h"

#include <signal.h>

#include <thread>

namespace ostrel::agent {
namespace {

using namespace std::chrono_literals;

// The job as the page hands it over.
AgentJob job_on(const std::string& job_id, const std::string& kind, std::int64_t connection, const json& args) {
  AgentJob job;
  job.job_id = job_id;
  job.kind = kind;
  job.connection_id = connection;
  job.connection_name = "Profil";
  job.args = args;
  return job;
}

Json job_record(const std::string& job_id) {
  return Json::parse(service().call("GET", "/__control/agent/jobs/" + job_id).body);
}

std::string create_job(const std::string& user, std::int64_t device, const std::string& kind) {
  auto created = service().call("POST", "/__control/agent/jobs",
                                Json{{"username", user}, {"deviceId", device}, {"kind", kind}, {"deliver", false}});
  return Json::parse(created.body)["jobId"].get<std::string>();
}

// The result posts of the job as they reached the service, whichever account sent them.
std::vector<Json> result_posts(const std::string& job_id) {
  return service().requests("/api/device-agent/jobs/" + path_segment(job_id) + "/result");
}

// The arguments of sync_register for this device, without folders.
json registration(const std::string& token, const std::string& name) {
  return {{"token", token},       {"api", service().origin()},  {"name", name},
          {"platform", "linux"},  {"replaceDeviceId", nullptr}, {"roots", json::array()},
          {"mirrorRoot", nullptr}};
}

std::string header(const Json& request, const char* name) {
  auto it = request["headers"].find(name);
  return it == request["headers"].end() ? std::string() : it->get<std::string>();
}

TEST_F(Agent, AJobOfAnAccountThatSignsOutPostsNothingUnderTheNextOne) {
  allow(true, true);
  const auto ssh = ssh_profile();
  const std::string job_id = create_job(user_, device_id_, "ssh_exec");
  std::thread job([&] { handle_job(app_, job_on(job_id, "ssh_exec", ssh, json{{"command", "sleep 30; echo ayse"}})); });
  ASSERT_TRUE(ssh_testing::eventually([&] { return job_record(job_id)["posts"].size() == 1; }, 30s));

  // She signs out while it runs; he signs in on this device and registers it for his account.
  ASSERT_TRUE(ssh_testing::dispatch(app_, "sync_stop", json::object()).has_value());
  const std::string him = testing::unique_name("mehmet");
  const std::string his_token = service().signed_in_user(him);
  auto registered = ssh_testing::dispatch(app_, "sync_register", registration(his_token, "Mehmet'in masaüstü"));
  ASSERT_TRUE(registered.has_value()) << registered.error();
  job.join();
  ASSERT_TRUE(ssh_testing::eventually([] { return running_work() == 0; }, 60s)) << "the job's work did not end";

  // Only her running post ever left, with her own token and device; nothing was said to the page for it.
  auto posts = result_posts(job_id);
  ASSERT_EQ(posts.size(), 1u) << Json(posts).dump();
  EXPECT_EQ(header(posts[0], "authorization"), "Bearer " + token_);
  EXPECT_EQ(header(posts[0], "x-sync-device"), std::to_string(device_id_));
  for (const auto& p : service().requests("/api/device-agent/"))
    EXPECT_NE(header(p, "authorization"), "Bearer " + his_token) << p.dump();
  std::lock_guard lock(app_.mutex);
  for (const auto& [name, payload] : app_.events)
    if (name == "agent:job") EXPECT_EQ(payload["status"], "running") << payload.dump();
}

TEST_F(Agent, AJobHandedOverTwiceWhileItRunsRunsOnce) {
  allow(true, true);
  const auto pg = profile("database", pg_profile());
  const std::string job_id = create_job(user_, device_id_, "db_query");
  const AgentJob job = job_on(job_id, "db_query", pg, json{{"query", "select 1 as one from pg_sleep(2)"}});
  std::thread first([&] { handle_job(app_, job); });
  ASSERT_TRUE(ssh_testing::eventually([&] { return job_record(job_id)["posts"].size() >= 1; }, 30s));
  std::thread second([&] { handle_job(app_, job); });
  first.join();
  second.join();
  ASSERT_TRUE(ssh_testing::eventually([] { return running_work() == 0; }, 60s));

  Json record = job_record(job_id);
  EXPECT_EQ(record["status"], "done") << record.dump();
  ASSERT_EQ(record["posts"].size(), 2u) << record.dump();
  EXPECT_EQ(record["posts"][0]["body"], R"({"status":"running"})");
  EXPECT_EQ(json::parse(record["posts"][1]["body"].get<std::string>())["status"], "done") << record.dump();

  // Once the run has ended, the same id handed over again is a new run.
  handle_job(app_, job);
  ASSERT_TRUE(ssh_testing::eventually([] { return running_work() == 0; }, 60s));
  EXPECT_EQ(job_record(job_id)["posts"].size(), 4u);
}

// A command runner with a data folder of its own, as the program is between a kill and its next start.
class Runner {
 public:
  explicit Runner(const std::filesystem::path& home)
      : child_({test_paths::binary_dir() + "/tests/command-runner"}, {{"XDG_DATA_HOME", (home / "data").string()},
                                                                      {"HOME", home.string()},
                                                                      {"USER", "ayse"},
                                                                      {"OSTREL_MACHINE_ID", "agent-kill"}}) {}
  Json value(const std::string& cmd, const Json& args = Json::object()) {
    const int id = ++next_id_;
    child_.write_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    for (;;) {
      auto line = child_.read_line(60s);
      if (!line) throw std::runtime_error("no answer to " + cmd);
      Json doc = Json::parse(*line);
      if (doc.contains("event") || doc["id"] != id) continue;
      if (!doc["ok"].get<bool>()) throw std::runtime_error(cmd + " failed: " + doc["error"].get<std::string>());
      return doc["value"];
    }
  }
  void kill() { ::kill(child_.pid(), SIGKILL); }

 private:
  testing::Child child_;
  int next_id_ = 0;
};

TEST(AgentKill, JobsCutByAKillAreReportedAtTheNextSignInOfTheirOwnAccount) {
  const auto home = std::filesystem::temp_directory_path() / ("agent-kill-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  const std::string her = testing::unique_name("ayse");
  const std::string her_token = service().signed_in_user(her);
  const std::string him = testing::unique_name("mehmet");
  const std::string his_token = service().signed_in_user(him);
  const Json sign_in_her{{"token", her_token}, {"api", service().origin()}};

  std::int64_t device = 0;
  std::string job_id;
  {
    Runner before(home);
    Json cfg = before.value("sync_register", registration(her_token, "Masaüstü"));
    device = cfg["deviceId"].get<std::int64_t>();
    before.value("agent_device_put",
                 {{"deviceId", device},
                  {"body", {{"enabled", true}, {"allowAllConnections", true}, {"connectionIds", Json::array()}}}});
    auto profile = service().call("POST", "/api/connections",
                                  Json{{"type", "ssh"},
                                       {"name", "sunucu"},
                                       {"connectionData",
                                        {{"host", env_or_fail("OSTREL_SSH_HOST")},
                                         {"port", env_or_fail("OSTREL_SSH_PORT")},
                                         {"username", env_or_fail("OSTREL_SSH_PASSWORD_USER")},
                                         {"password", env_or_fail("OSTREL_SSH_PASSWORD")}}}},
                                  {{"Authorization", "Bearer " + her_token}});
    ASSERT_EQ(profile.status, 201) << profile.body;
    job_id = create_job(her, device, "ssh_exec");
    before.value("agent_run_job", {{"job",
                                    {{"jobId", job_id},
                                     {"kind", "ssh_exec"},
                                     {"connectionId", Json::parse(profile.body)["id"]},
                                     {"args", {{"command", "sleep 60"}}}}}});
    ASSERT_TRUE(ssh_testing::eventually([&] { return job_record(job_id)["posts"].size() == 1; }, 30s));
    before.kill();
  }
  EXPECT_EQ(job_record(job_id)["status"], "running");
  const auto jobs_file = home / "data" / "com.zemlor.ostrel" / "agent-jobs.json";
  ASSERT_TRUE(std::filesystem::exists(jobs_file));
  EXPECT_EQ(std::filesystem::status(jobs_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(ssh_testing::read_file(jobs_file).find(her_token), std::string::npos) << "the token is kept on disk";

  Runner after(home);
  // He signs in first: her job is not his to report, and his credentials carry nothing of hers.
  after.value("sync_start", {{"token", his_token}, {"api", service().origin()}});
  after.value("sync_stop");
  // Then she does: the job is posted as failed, with her token and her device.
  after.value("sync_start", sign_in_her);
  ASSERT_TRUE(ssh_testing::eventually([&] { return job_record(job_id)["status"] == "error"; }, 30s))
      << job_record(job_id).dump();
  EXPECT_EQ(job_record(job_id)["error"], "Program iş çalışırken durdu");
  auto posts = result_posts(job_id);
  ASSERT_EQ(posts.size(), 2u) << Json(posts).dump();
  EXPECT_EQ(header(posts[1], "authorization"), "Bearer " + her_token);
  EXPECT_EQ(header(posts[1], "x-sync-device"), std::to_string(device));
  // Reported once: a later sign-in has nothing left to say.
  after.value("sync_start", sign_in_her);
  EXPECT_TRUE(ssh_testing::eventually([&] { return ssh_testing::read_file(jobs_file) == "[]"; }, 30s))
      << ssh_testing::read_file(jobs_file);
  EXPECT_EQ(result_posts(job_id).size(), 2u);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace ostrel::agent
