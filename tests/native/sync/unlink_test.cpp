#include "local_device.h"
#include "session/config.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel::sync_testing {
namespace {

namespace fs = std::filesystem;

TEST(SyncUnlink, StopsTheEngineThenForgetsTheRegistrationAndTheIndex) {
  ScratchDir dir("unlink");
  LocalDevice device(dir.path / "data");
  fs::create_directories(device.sync_dir());
  std::ofstream(device.sync_dir() / "config.json")
      << R"({"deviceId":4,"deviceKey":"k","roots":[{"localPath":"/h","relPath":"H","kind":"dir","mode":"rw","enabled":true}],
            "mirrors":[],"mirrorRoot":"/m","lastSeq":12,"paused":true,"clipAutoSend":true,"clipMaxMb":5})";
  for (const char* name : {"index.db", "index.db-wal", "index.db-shm"}) std::ofstream(device.sync_dir() / name) << "x";
  ASSERT_TRUE(device.run("sync_config"));
  auto& state = *device.state;
  {
    std::lock_guard lock(state.mutex);
    state.inner.running = true;
    state.inner.token = "t";
    state.inner.api = "http://127.0.0.1:1";
    state.inner.status.state = "syncing";
    state.inner.conflicts.push_back({1, "a", 4, 2, 3, "2026-01-01T00:00:00Z"});
  }
  // A stand-in engine: it holds the index open until asked to stop, and finishes its pass under the lock.
  std::atomic<bool> engine_ended{false};
  std::atomic<bool> index_present_at_end{false};
  ASSERT_TRUE(state.engine.start([&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(state.mutex);
    index_present_at_end = fs::exists(device.sync_dir() / "index.db");
    engine_ended = true;
  }));
  EXPECT_FALSE(state.engine.start([](std::stop_token) {}));  // one engine at a time

  EXPECT_EQ(*device.run("sync_unlink"), nullptr);
  EXPECT_TRUE(engine_ended.load());
  EXPECT_TRUE(index_present_at_end.load());  // the index went only after the engine had stopped
  EXPECT_FALSE(state.engine.running());
  for (const char* name : {"index.db", "index.db-wal", "index.db-shm"})
    EXPECT_FALSE(fs::exists(device.sync_dir() / name)) << name;
  std::ifstream in(device.sync_dir() / "config.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, session::config_text(session::SyncConfig{}));
  EXPECT_EQ(*device.run("sync_config"), session::masked_json(session::SyncConfig{}));
  EXPECT_EQ((*device.run("sync_status"))["state"], "syncing");
  std::lock_guard lock(state.mutex);
  EXPECT_FALSE(state.inner.running);
  EXPECT_EQ(state.inner.token, "t");
  EXPECT_EQ(state.inner.conflicts.size(), 1u);
}

TEST(SyncUnlink, WithoutAnEngineOrAnIndexItStillSucceeds) {
  ScratchDir dir("unlink-empty");
  LocalDevice device(dir.path / "data");
  EXPECT_EQ(*device.run("sync_unlink"), nullptr);
  EXPECT_TRUE(fs::exists(device.sync_dir() / "config.json"));
  // The wake-up it fired is stored once: the next wait ends at once, the one after that does not.
  std::stop_source stop;
  EXPECT_TRUE(device.state->wake.wait_for(std::chrono::milliseconds(0), stop.get_token()));
  EXPECT_FALSE(device.state->wake.wait_for(std::chrono::milliseconds(20), stop.get_token()));
}

}  // namespace
}  // namespace ostrel::sync_testing
