// The ALSA host on this machine: it lists devices and opens alsa-lib's null device both ways without a
// word on standard error, even where a device cannot be opened (alsa-lib's own printing is silenced).

#include "voice/alsa_host.h"
#include "voice/audio_engine.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace ostrel::voice {
namespace {

using namespace std::chrono_literals;

// Runs `f` with standard error sent to a file; answers what was written there.
template <class F>
std::string stderr_of(F f) {
  std::fflush(stderr);
  char name[] = "/tmp/ostrel-alsa-stderr-XXXXXX";
  int file = ::mkstemp(name);
  int saved = ::dup(2);
  ::dup2(file, 2);
  f();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  ::unlink(name);
  return text.str();
}

TEST(AlsaHost, ListsAndOpensDevicesWithACleanStandardError) {
  AlsaHost host;
  json devices;
  std::atomic<int> captured{0}, played{0};
  std::string opened_error;
  std::string err = stderr_of([&] {
    devices = list_devices(host);
    for (auto direction : {Direction::Capture, Direction::Playback}) {
      auto config = host.default_config("null", direction);
      ASSERT_TRUE(config) << config.error();
      EXPECT_GE(config->channels, 1u);
      EXPECT_GT(config->rate, 0u);
      auto stream = host.build_stream(
          "null", direction, *config, [&](std::span<const float> b) { captured += !b.empty(); },
          [&](std::span<float> b) { played += !b.empty(); }, [](const std::string&) {});
      ASSERT_TRUE(stream) << stream.error();
      ASSERT_TRUE((*stream)->start());
      // The stream's thread may be slow to be scheduled on a busy machine: wait for its first block.
      auto& count = direction == Direction::Capture ? captured : played;
      testing::wait_until([&] { return count.load() > 0; }, 5s, 5ms);
    }
    // A device that does not exist fails with alsa-lib's text, and prints nothing itself.
    auto missing = host.default_config("hw:97,0", Direction::Playback);
    ASSERT_FALSE(missing);
    opened_error = missing.error();
  });
  EXPECT_EQ(err, "");
  EXPECT_GT(captured.load(), 0) << "the null device's capture delivered no block";
  EXPECT_GT(played.load(), 0) << "the null device's playback asked for no block";
  EXPECT_FALSE(opened_error.empty());
  ASSERT_TRUE(devices.is_object());
  EXPECT_EQ(devices.dump().substr(0, 10), R"({"inputs":)");
  for (const char* key : {"inputs", "outputs"}) {
    ASSERT_TRUE(devices[key].is_array()) << devices.dump();
    EXPECT_NE(std::find(devices[key].begin(), devices[key].end(), "null"), devices[key].end()) << devices.dump();
  }
  EXPECT_TRUE(devices["default_input"].is_null() || devices["default_input"].is_string());
}

TEST(AlsaHost, TheEngineRunsOnTheNullDevicesAndStops) {
  std::string err = stderr_of([&] {
    auto shared = std::make_shared<Shared>();
    auto queue = std::make_shared<PacketQueue>();
    auto stop = start_engine(std::make_shared<AlsaHost>(), shared, PacketSender(queue), "null", "null");
    ASSERT_TRUE(stop) << stop.error();
    // Running: the playback takes samples from the mixer.
    EXPECT_TRUE(testing::waited_for(
        "the playback to take samples",
        [&] {
          std::lock_guard lock(shared->speakers_mutex);
          return shared->mixed > 0;
        },
        5s, 5ms));
    (*stop)();
  });
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace ostrel::voice
