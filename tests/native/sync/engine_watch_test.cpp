// The engine of a command runner reacting to the change watcher in real time: the 3 s debounce, new
// folders watched and walked, and the commands around it (start before registration, the API base).

#include "engine_fixture.h"

namespace ostrel::sync_testing {
namespace {

using namespace std::chrono_literals;

TEST(SyncEngineWatch, AChangeIsCommittedThreeQuietSecondsAfterItsLastWrite) {
  SyncedDevice d;
  const auto docs = d.home() / "Belgeler";
  write_file(docs / "ilk.txt", "ilk");
  d.register_with(Json::array({dir_root(docs, "Belgeler")}));
  d.start();
  auto seen = d.wait_committed(0);
  service().forget_requests();

  // Written three times a second apart: one commit, at least 3 s after the last write.
  for (int i = 0; i < 3; ++i) {
    write_file(docs / "yazilan.txt", "sürüm " + std::to_string(i));
    std::this_thread::sleep_for(1s);
  }
  const auto last_write = std::chrono::steady_clock::now() - 1s;
  seen = d.wait_committed(seen, 30s);
  const auto committed = std::chrono::steady_clock::now();
  EXPECT_GE(committed - last_write, 3s);
  auto commits = d.requests_to("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 1u);
  auto changes = Json::parse(body_of(commits[0]))["changes"];
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["path"], "Belgeler/yazilan.txt");
  EXPECT_EQ(changes[0]["size"], std::string("sürüm 2").size());

  // A folder tree made in one go (moved in from outside) is watched and walked.
  service().forget_requests();
  write_file(d.home() / "dis" / "a" / "b" / "derin.txt", "derin");
  std::filesystem::rename(d.home() / "dis", docs / "ic");
  d.wait_committed(seen, 30s);
  std::set<std::string> paths;
  for (const auto& c : d.requests_to("POST", "/api/sync/commit")) {
    const Json body = Json::parse(body_of(c));
    for (const auto& change : body["changes"]) paths.insert(change["path"].get<std::string>());
  }
  EXPECT_EQ(paths, (std::set<std::string>{"Belgeler/ic/a/b/derin.txt"}));

  // Files made later inside the new folders are seen too.
  seen = d.events_seen();
  service().forget_requests();
  write_file(docs / "ic" / "a" / "b" / "sonra.txt", "sonra");
  d.wait_committed(seen, 30s);
  auto later = d.requests_to("POST", "/api/sync/commit");
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(Json::parse(body_of(later[0]))["changes"][0]["path"], "Belgeler/ic/a/b/sonra.txt");
}

TEST(SyncEngineWatch, StartBeforeRegistrationAnswersTheStatusAndStartsNothing) {
  SyncedDevice d;
  Json status = d.start();
  EXPECT_EQ(status["state"], "idle");
  EXPECT_EQ(status["queued"], 0);
  // The start answers once it has started an engine or decided not to.
  EXPECT_EQ(d.device().value("runner:sync_engine_running"), false);
  EXPECT_TRUE(d.requests_to("POST", "/api/sync/heartbeat").empty());
  EXPECT_TRUE(d.requests_to("GET", "/api/sync/ignore").empty());

  const auto docs = d.home() / "Belgeler";
  write_file(docs / "bir.txt", "1");
  d.register_with(Json::array({dir_root(docs, "Belgeler")}));
  d.device().value("sync_start", {{"token", d.token()}, {"api", service().origin() + "//"}});
  EXPECT_EQ(d.device().value("runner:sync_engine_running"), true);
  d.wait_committed(0);
  d.wait_requests("POST", "/api/sync/heartbeat", 1);
  EXPECT_EQ(d.requests_to("POST", "/api/sync/heartbeat").size(), 1u);
  EXPECT_EQ(d.requests_to("GET", "/api/sync/devices/" + std::to_string(d.device_id()) + "/mirrors").size(), 1u);
}

}  // namespace
}  // namespace ostrel::sync_testing
