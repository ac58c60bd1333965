// The engine's passes in this process with a clock the test moves: when it scans, sends the heartbeat
// and pulls, the debounce, pausing, and the status changes of failures, against the stand-in.

#include "engine_fixture.h"
#include "local_device.h"
#include "sync/engine.h"
#include "sync/index.h"
#include "sync/index_state.h"

#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

namespace ostrel::sync_testing {
namespace {

using namespace std::chrono_literals;
using sync::Engine;

// A registered device in this process whose engine passes run on the test's thread.
class EnginePass : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = unique_name("pass");
    token_ = service().signed_in_user(user_);
    root_ = scratch_.path / "Belgeler";
    std::filesystem::create_directories(root_);
    Result cfg = device_.run("sync_register", {{"token", token_},
                                               {"api", service().origin()},
                                               {"name", "Pass PC"},
                                               {"platform", "linux"},
                                               {"replaceDeviceId", nullptr},
                                               {"roots", Json::array({dir_root(root_, "Belgeler")})},
                                               {"mirrorRoot", nullptr}});
    ASSERT_TRUE(cfg.has_value()) << cfg.error();
    std::lock_guard lock(device_.state->mutex);
    device_.state->inner.running = true;
  }

  Engine make_engine() {
    sync::EngineOptions options;
    options.now = [this] { return now_; };
    options.watch = false;
    return Engine(device_.app, *device_.state, options);
  }
  std::vector<Json> requests(const std::string& method, const std::string& path) {
    std::vector<Json> out;
    for (auto& r : service().requests("/api/sync/"))
      if (r["headers"].value("authorization", "") == "Bearer " + token_ && r["method"] == method && r["path"] == path)
        out.push_back(r);
    return out;
  }
  std::vector<std::string> event_names() {
    std::lock_guard lock(device_.app.mutex);
    std::vector<std::string> names;
    for (const auto& [name, payload] : device_.app.events) names.push_back(name);
    return names;
  }
  std::vector<Json> events_named(const std::string& wanted) {
    std::lock_guard lock(device_.app.mutex);
    std::vector<Json> out;
    for (const auto& [name, payload] : device_.app.events)
      if (name == wanted) out.push_back(payload);
    return out;
  }
  session::Status status() {
    std::lock_guard lock(device_.state->mutex);
    return device_.state->inner.status;
  }

  ScratchDir scratch_{"engine-pass"};
  LocalDevice device_{scratch_.path / "data"};
  std::string user_;
  std::string token_;
  std::filesystem::path root_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

TEST_F(EnginePass, TheClocksDecideWhenToScanToSendTheHeartbeatAndToPull) {
  write_file(root_ / "bir.txt", "1");
  Engine engine = make_engine();

  // The first pass finds every clock an hour old: a full scan, the heartbeat, a pull.
  EXPECT_EQ(engine.pass({}), Engine::Next::Wait);
  EXPECT_EQ(requests("POST", "/api/sync/commit").size(), 1u);
  EXPECT_EQ(requests("POST", "/api/sync/heartbeat").size(), 1u);

  // Nothing is due a moment later; a file written meanwhile waits for the next full scan (no watcher).
  write_file(root_ / "iki.txt", "2");
  now_ += 1s;
  engine.pass({});
  now_ += 59s;  // 60 s after the heartbeat: not strictly more than 60 s yet
  engine.pass({});
  EXPECT_EQ(requests("POST", "/api/sync/heartbeat").size(), 1u);
  now_ += 1s;
  engine.pass({});
  EXPECT_EQ(requests("POST", "/api/sync/heartbeat").size(), 2u);
  EXPECT_EQ(requests("POST", "/api/sync/commit").size(), 1u);

  now_ += 540s;  // 601 s after the first full scan
  engine.pass({});
  auto commits = requests("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(Json::parse(body_of(commits[1]))["changes"][0]["path"], "Belgeler/iki.txt");

  // The running flag cleared: the next pass ends the engine.
  {
    std::lock_guard lock(device_.state->mutex);
    device_.state->inner.running = false;
  }
  EXPECT_EQ(engine.pass({}), Engine::Next::End);
}

// An earlier run ended with the index unsettled (a pull or a commit under way): the new run scans nothing
// until a pull has brought the index up to date; a failed pull is tried again when the next is due.
TEST_F(EnginePass, AnEngineStartedOnAnUnsettledIndexScansOnlyOnceAPullCaughtUp) {
  write_file(root_ / "bir.txt", "1");
  {
    auto index = sync::db(device_.sync_dir());
    ASSERT_TRUE(index);
    sync::mark_unsettled(*index, "pull");
  }
  service().fault(
      {{"method", "GET"}, {"path", "/api/sync/changes"}, {"status", 503}, {"body", {{"error", "bakımda"}}}});
  Engine engine = make_engine();
  engine.pass({});
  EXPECT_EQ(requests("GET", "/api/sync/changes").size(), 1u);
  EXPECT_TRUE(requests("POST", "/api/sync/commit").empty());
  EXPECT_EQ(status().state, "error");
  now_ += 1s;
  engine.pass({});
  EXPECT_EQ(requests("GET", "/api/sync/changes").size(), 1u);
  EXPECT_TRUE(requests("POST", "/api/sync/commit").empty());

  service().clear_faults();
  now_ += 60s;
  engine.pass({});
  EXPECT_EQ(requests("POST", "/api/sync/commit").size(), 1u);
  auto index = sync::db(device_.sync_dir());
  ASSERT_TRUE(index);
  EXPECT_FALSE(sync::unsettled(*index));
}

// A commit that failed may still have been taken by the service (an answer lost on its way): the pass
// pulls right after the failed scan, so that the next scan meets the rows the feed brings.
TEST_F(EnginePass, AFailedCommitIsFollowedByAPullInTheSamePass) {
  Engine engine = make_engine();
  engine.pass({});
  const auto pulls = requests("GET", "/api/sync/changes").size();
  write_file(root_ / "bir.txt", "1");
  service().fault({{"method", "POST"}, {"path", "/api/sync/commit"}, {"status", 503}, {"times", 1}});
  ASSERT_TRUE(device_.run("sync_rescan"));
  now_ += 1s;  // the rescan's paths are settled; no pull is due
  engine.pass({});
  EXPECT_EQ(requests("POST", "/api/sync/commit").size(), 1u);
  // The pull's own success does not hide the change that waits.
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(requests("GET", "/api/sync/changes").size(), pulls + 1);
  auto index = sync::db(device_.sync_dir());
  ASSERT_TRUE(index);
  EXPECT_FALSE(sync::unsettled(*index));
}

// The paths of a pass whose commit failed, or the whole scan when it was the full one, are tried again
// after a short wait, not at the next full scan; until they are sent the status says why.
TEST_F(EnginePass, AFailedPassIsTriedAgainSoonAndShownUntilItsChangesAreSent) {
  struct Case {
    std::string name;
    bool full;
  };
  for (const Case& c : {Case{"the full scan", true}, Case{"settled paths", false}}) {
    SCOPED_TRACE(c.name);
    Engine engine = make_engine();
    if (!c.full) engine.pass({});
    const auto commits = requests("POST", "/api/sync/commit").size();
    const std::string name = c.full ? "tam.txt" : "yollar.txt";
    write_file(root_ / name, c.name);
    service().fault({{"method", "POST"}, {"path", "/api/sync/commit"}, {"status", 503}, {"times", 2}});
    if (!c.full) {
      ASSERT_TRUE(device_.run("sync_rescan"));
      now_ += 1s;
    }
    engine.pass({});
    ASSERT_EQ(requests("POST", "/api/sync/commit").size(), commits + 1);
    EXPECT_EQ(status().state, "error");
    ASSERT_TRUE(status().error);
    EXPECT_TRUE(status().error->starts_with("Tarama/yükleme: ")) << *status().error;

    // Tried again after the first wait, failing again: the wait grows.
    now_ += sync::kUnsentFirstWait + 1s;
    engine.pass({});
    ASSERT_EQ(requests("POST", "/api/sync/commit").size(), commits + 2);
    now_ += sync::kUnsentFirstWait + 1s;
    engine.pass({});
    EXPECT_EQ(requests("POST", "/api/sync/commit").size(), commits + 2);
    EXPECT_EQ(status().state, "error");

    now_ += 2 * sync::kUnsentFirstWait;
    engine.pass({});
    const auto sent = requests("POST", "/api/sync/commit");
    ASSERT_EQ(sent.size(), commits + 3);
    EXPECT_EQ(Json::parse(body_of(sent.back()))["changes"][0]["path"], "Belgeler/" + name);
    EXPECT_EQ(status().state, "idle");
    EXPECT_FALSE(status().error);
  }
}

TEST_F(EnginePass, ADirtyPathIsScannedOnlyAfterThreeQuietSeconds) {
  Engine engine = make_engine();
  engine.pass({});  // the first full scan, of an empty folder
  write_file(root_ / "yeni.txt", "yeni");
  auto mark = [&] {
    std::lock_guard lock(device_.state->mutex);
    device_.state->work.dirty[root_ / "yeni.txt"] = now_;
  };
  mark();
  now_ += 2s;
  mark();  // a second change 2 s later postpones it
  now_ += 2s;
  engine.pass({});
  EXPECT_TRUE(requests("POST", "/api/sync/commit").empty());
  now_ += 999ms;
  engine.pass({});
  EXPECT_TRUE(requests("POST", "/api/sync/commit").empty());
  now_ += 1ms;  // 3 s after the latest change
  engine.pass({});
  auto commits = requests("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(Json::parse(body_of(commits[0]))["changes"].size(), 1u);
  std::lock_guard lock(device_.state->mutex);
  EXPECT_TRUE(device_.state->work.dirty.empty());
}

TEST_F(EnginePass, APausedEngineOnlyReportsPausedAndKeepsWhatIsAsked) {
  Engine engine = make_engine();
  ASSERT_TRUE(device_.run("sync_pause", {{"paused", true}}).has_value());
  ASSERT_TRUE(device_.run("sync_pull_now").has_value());
  service().forget_requests();
  {
    std::lock_guard lock(device_.state->mutex);
    device_.state->work.dirty[root_ / "x.txt"] = now_ - 10s;
  }
  write_file(root_ / "x.txt", "x");
  EXPECT_EQ(engine.pass({}), Engine::Next::PausedWait);
  EXPECT_EQ(status().state, "paused");
  EXPECT_TRUE(service().requests("/api/sync/").empty());
  EXPECT_TRUE(device_.state->pull_now.load());
  {
    std::lock_guard lock(device_.state->mutex);
    EXPECT_EQ(device_.state->work.dirty.size(), 1u);
  }

  // Resumed: what settled meanwhile is scanned, and the pull asked for runs.
  ASSERT_TRUE(device_.run("sync_pause", {{"paused", false}}).has_value());
  EXPECT_EQ(status().state, "idle");
  EXPECT_EQ(engine.pass({}), Engine::Next::Wait);
  EXPECT_FALSE(device_.state->pull_now.load());
  EXPECT_EQ(requests("POST", "/api/sync/commit").size(), 1u);
}

TEST_F(EnginePass, HeartbeatFailureAndSuccessMoveOnlyBetweenIdleAndOffline) {
  Engine engine = make_engine();
  engine.pass({});
  ASSERT_EQ(status().state, "idle");
  auto set_state = [&](const std::string& state, std::optional<std::string> error) {
    std::lock_guard lock(device_.state->mutex);
    device_.state->inner.status.state = state;
    device_.state->inner.status.error = std::move(error);
  };
  // A pass a minute later scans nothing, so the first status it emits is the heartbeat's; the pull that
  // is due as well reports after it.
  auto heartbeat_pass = [&] {
    now_ += 61s;
    const auto from = events_named("sync:status").size();
    const auto beats = requests("POST", "/api/sync/heartbeat").size();
    engine.pass({});
    EXPECT_EQ(requests("POST", "/api/sync/heartbeat").size(), beats + 1);
    auto statuses = events_named("sync:status");
    return from < statuses.size() ? statuses[from] : Json();
  };

  service().fault({{"path", "/api/sync/heartbeat"}, {"status", 503}});
  Json failed = heartbeat_pass();
  service().clear_faults();
  EXPECT_EQ(failed["state"], "offline");

  set_state("offline", "eski hata");
  Json recovered = heartbeat_pass();
  EXPECT_EQ(recovered["state"], "idle");
  EXPECT_TRUE(recovered["error"].is_null());

  // An error stays an error, with its text, through a successful heartbeat, which re-emits it all the same.
  set_state("error", "Tarama/yükleme: x");
  Json kept = heartbeat_pass();
  EXPECT_EQ(kept["state"], "error");
  EXPECT_EQ(kept["error"], "Tarama/yükleme: x");

  // A failed heartbeat leaves any state but idle as it is.
  set_state("syncing", std::nullopt);
  service().fault({{"path", "/api/sync/heartbeat"}, {"status", 503}});
  Json busy = heartbeat_pass();
  service().clear_faults();
  EXPECT_EQ(busy["state"], "syncing");
}

TEST_F(EnginePass, AFailedScanSetsErrorAndEmitsItsText) {
  write_file(root_ / "bir.txt", "1");
  service().fault({{"path", "/api/sync/commit"}, {"status", 500}, {"body", Json{{"error", "Depo dolu"}}}});
  Engine engine = make_engine();
  engine.pass({});
  service().clear_faults();

  // The failure is reported as the scan returns...
  auto statuses = events_named("sync:status");
  auto failed = std::find_if(statuses.begin(), statuses.end(), [](const Json& s) { return s["state"] == "error"; });
  ASSERT_NE(failed, statuses.end()) << "no status with the scan's error";
  EXPECT_EQ((*failed)["error"], "Tarama/yükleme: Depo dolu");
  auto errors = events_named("sync:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], (Json{{"message", "Tarama/yükleme: Depo dolu"}}));
  // ...the failed commit announces no change (the one sync:changed is the pull's), and the pull that
  // succeeds later in the same pass does not clear the error: the change still waits to be sent.
  EXPECT_EQ(events_named("sync:changed").size(), 1u);
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(status().error, "Tarama/yükleme: Depo dolu");

  // Neither does sync_pause with false, which turns any other error idle.
  ASSERT_TRUE(device_.run("sync_pause", {{"paused", false}}).has_value());
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(status().error, "Tarama/yükleme: Depo dolu");

  // The next scan sends the file again, and its commit clears the text.
  now_ += 601s;
  engine.pass({});
  auto commits = requests("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(Json::parse(body_of(commits[1]))["changes"][0]["path"], "Belgeler/bir.txt");
  EXPECT_EQ(status().state, "idle");
  EXPECT_FALSE(status().error.has_value());
  EXPECT_EQ(events_named("sync:changed").size(), 3u);  // the commit's and this pass's pull
  EXPECT_EQ(events_named("sync:error").size(), 1u);
}

TEST_F(EnginePass, APauseAnnouncesTheOldStateBeforeTheEngineSaysPaused) {
  Engine engine = make_engine();
  engine.pass({});
  {
    std::lock_guard lock(device_.app.mutex);
    device_.app.events.clear();
  }
  ASSERT_EQ(device_.run("sync_pause", {{"paused", true}}).value(), Json());
  engine.pass({});
  auto statuses = events_named("sync:status");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0]["state"], "idle");
  EXPECT_EQ(statuses[1]["state"], "paused");
}

TEST_F(EnginePass, StopAndStartInQuickSuccessionLeaveOneEngine) {
  {
    std::lock_guard lock(device_.state->mutex);
    device_.state->inner.running = false;
  }
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(device_.run("sync_start", {{"token", token_}, {"api", service().origin() + "//"}}).has_value());
    EXPECT_LE(sync::live_engines(), 1u);
    ASSERT_TRUE(device_.run("sync_stop").has_value());
  }
  // The last stopped engine may still be sending its heartbeat: wait for it before counting.
  device_.state->engine.stop_then([] {});
  EXPECT_EQ(sync::live_engines(), 0u);
  service().forget_requests();
  ASSERT_TRUE(device_.run("sync_start", {{"token", token_}, {"api", service().origin() + "//"}}).has_value());
  ASSERT_TRUE(device_.run("sync_start", {{"token", token_}, {"api", service().origin()}}).has_value());
  testing::wait_until([&] { return !requests("POST", "/api/sync/heartbeat").empty(); }, 30s, 50ms);
  // A second engine would be counted from its making on, before it sends anything.
  EXPECT_EQ(sync::live_engines(), 1u);
  EXPECT_EQ(requests("POST", "/api/sync/heartbeat").size(), 1u);
  EXPECT_TRUE(device_.state->engine.running());
  {
    std::lock_guard lock(device_.state->mutex);
    EXPECT_EQ(device_.state->inner.api, service().origin());
  }
  ASSERT_TRUE(device_.run("sync_stop").has_value());
  device_.state->engine.stop_then([] {});
  EXPECT_EQ(sync::live_engines(), 0u);
}

}  // namespace
}  // namespace ostrel::sync_testing

namespace ostrel::sync_testing {
namespace {

// Folders the system's watch limit leaves unwatched: the status says so, with the watches needed and
// the setting that allows them, and they are scanned on an interval of their own rather than at the
// full scan; once they can be watched (the limit raised), the status is in step again.
TEST_F(EnginePass, FoldersTheWatchLimitLeavesUnwatchedAreShownAndScannedOnTheirOwn) {
  std::filesystem::create_directories(root_ / "izlenen");
  std::filesystem::create_directories(root_ / "izlenmeyen" / "alt");
  std::atomic<bool> limited{true};
  sync::EngineOptions options;
  options.now = [this] { return now_; };
  options.add_watch = [&](int fd, const char* path, std::uint32_t mask) {
    if (limited && std::string_view(path).find("izlenmeyen") != std::string_view::npos) {
      errno = ENOSPC;
      return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
  };
  Engine engine(device_.app, *device_.state, options);
  engine.pass({});
  ASSERT_EQ(status().state, "error");
  ASSERT_TRUE(status().error);
  EXPECT_NE(status().error->find("fs.inotify.max_user_watches"), std::string::npos) << *status().error;
  EXPECT_NE(status().error->find("en az 4 izleme"), std::string::npos) << *status().error;

  const auto commits = requests("POST", "/api/sync/commit").size();
  write_file(root_ / "izlenmeyen" / "alt" / "yeni.txt", "izlenmeyen klasörde");
  now_ += 5s;
  engine.pass({});
  EXPECT_EQ(requests("POST", "/api/sync/commit").size(), commits);  // no watch told of it

  now_ += sync::kUnwatchedScanEvery;
  engine.pass({});
  const auto sent = requests("POST", "/api/sync/commit");
  ASSERT_EQ(sent.size(), commits + 1);
  EXPECT_EQ(Json::parse(body_of(sent.back()))["changes"][0]["path"], "Belgeler/izlenmeyen/alt/yeni.txt");
  EXPECT_EQ(status().state, "error");

  limited = false;
  now_ += sync::kUnwatchedScanEvery + 1s;
  engine.pass({});
  EXPECT_EQ(status().state, "idle");
  EXPECT_FALSE(status().error);
}

}  // namespace
}  // namespace ostrel::sync_testing
