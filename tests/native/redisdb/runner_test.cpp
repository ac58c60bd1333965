// The Redis commands through the headless command runner, as a separate process sees them.

#include "redis_env.h"
#include "child_process.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <map>

namespace ostrel::redisdb::testing {
namespace {

// The command runner as a child process, driven one line at a time: each call is written only after
// the answer to the one before came back, so the calls run in order.
class Runner {
 public:
  ~Runner() {
    child_.close_input();
    EXPECT_TRUE(child_.wait_exit(std::chrono::seconds(20))) << "the runner did not end after its input";
  }
  // Sends one call and returns its answer line (null when the runner ended or a minute passed first).
  json call(int id, const std::string& cmd, json args) {
    child_.write_line(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto line = child_.read_line(left);
      if (!line) return nullptr;
      auto j = json::parse(*line, nullptr, false);
      if (j.is_object() && j.contains("id") && j["id"] == id) return j;
    }
  }

 private:
  ostrel::testing::Child child_{{test_paths::binary_dir() + "/tests/command-runner"}};
};

TEST(CommandRunner, AnswersEveryRedisCommandOnTheServerAndTheCluster) {
  auto single = single_port();
  auto cluster = cluster_ports();
  OSTREL_NEED_SERVERS(single != 0 && cluster.size() == 3);
  // The same sequence on a single-server session and on a cluster session.
  for (json connect : {json{{"host", "127.0.0.1"}, {"port", single}, {"db", 9}},
                       json{{"host", "127.0.0.1"}, {"port", cluster[1]}, {"cluster", true}}}) {
    connect["sessionId"] = "r";
    std::vector<json> calls = {
        {{"id", 1}, {"cmd", "redis_connect"}, {"args", connect}},
        {{"id", 2},
         {"cmd", "redis_set"},
         {"args", {{"sessionId", "r"}, {"key", "runner:k"}, {"value", "v"}, {"ttl", 100}}}},
        {{"id", 3}, {"cmd", "redis_get"}, {"args", {{"sessionId", "r"}, {"key", "runner:k"}}}},
        {{"id", 4}, {"cmd", "redis_types"}, {"args", {{"sessionId", "r"}, {"keys", {"runner:k"}}}}},
        {{"id", 5}, {"cmd", "redis_expire"}, {"args", {{"sessionId", "r"}, {"key", "runner:k"}, {"ttl", 0}}}},
        {{"id", 6}, {"cmd", "redis_command"}, {"args", {{"sessionId", "r"}, {"args", {"TTL", "runner:k"}}}}},
        {{"id", 7}, {"cmd", "redis_del"}, {"args", {{"sessionId", "r"}, {"key", "runner:k"}}}},
        {{"id", 8}, {"cmd", "redis_command"}, {"args", {{"sessionId", "r"}, {"args", {"EXISTS", "runner:k"}}}}},
        {{"id", 9}, {"cmd", "redis_close"}, {"args", {{"sessionId", "r"}}}},
        {{"id", 10}, {"cmd", "redis_keys"}, {"args", {{"sessionId", "r"}, {"pattern", "*"}}}},
    };
    Runner runner;
    std::map<int, json> answers;
    for (const auto& c : calls) {
      int id = c["id"];
      answers[id] = runner.call(id, c["cmd"], c["args"]);
      ASSERT_TRUE(answers[id].is_object()) << "no answer to " << c.dump();
    }
    EXPECT_EQ(answers[1]["value"], nullptr) << answers[1].dump();
    EXPECT_EQ(answers[3]["value"]["keyType"], "string");
    EXPECT_EQ(answers[3]["value"]["value"], "v");
    EXPECT_EQ(answers[4]["value"], json::parse(R"({"runner:k":"string"})"));
    EXPECT_EQ(answers[6]["value"], -1);
    EXPECT_EQ(answers[8]["value"], 0);
    EXPECT_EQ(answers[9]["value"], nullptr);
    EXPECT_EQ(answers[10]["ok"], false);
    EXPECT_EQ(answers[10]["error"], "Redis oturumu bulunamadı");
  }
}

}  // namespace
}  // namespace ostrel::redisdb::testing
