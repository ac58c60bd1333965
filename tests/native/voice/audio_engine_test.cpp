// The audio engine on the paced test devices: device choice, the start texts, the start's time bound,
// the thread's stop, and audio flowing both ways at the devices' pace.

#include "voice/audio_engine.h"
#include "voice/audio_dsp.h"
#include "voice/paced_host.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <latch>
#include <thread>

namespace ostrel::voice {
namespace {

using namespace std::chrono_literals;

// Waits up to the limit for the condition; whether it came true.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 3s) {
  // Answers false at the limit instead of failing the test, so callers assert on the result.
  return testing::wait_until(f, limit, 5ms);
}

// The rig keeps the queue but passes its one sender on to the engine, so once the engine lets go
// of it a waiting pop can end.
struct EngineRig {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::shared_ptr<PacketQueue> queue = std::make_shared<PacketQueue>();
  std::expected<AudioStop, std::string> start(std::shared_ptr<AudioHost> host, std::optional<std::string> in,
                                              std::optional<std::string> out,
                                              std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    return start_engine(std::move(host), shared, PacketSender(queue), std::move(in), std::move(out), wait);
  }
};

// The source depends only on the frame index, so a test can recompute exactly what the microphone
// delivered. The fault text is the part after the colon in the error texts expected below.
PacedDevice mic(std::string name, PacedDevice::Fault fault = PacedDevice::Fault::None) {
  return {.name = std::move(name),
          .direction = Direction::Capture,
          .fault = fault,
          .fault_text = "meşgul",
          .source = [](std::uint64_t f, unsigned) { return test_tone(f); }};
}
// Two channels, so each queued mono sample reaches a sink twice.
PacedDevice speaker(std::string name, PacedDevice::Fault fault = PacedDevice::Fault::None) {
  return {.name = std::move(name),
          .direction = Direction::Playback,
          .config = {2, 48000},
          .fault = fault,
          .fault_text = "meşgul"};
}

TEST(AudioEngine, DevicesAreChosenByExactNameWithTheDefaultAsFallback) {
  struct Case {
    std::optional<std::string> input, output;
    std::vector<std::string> opened;
  } cases[] = {
      {std::nullopt, std::nullopt, {"Mik A", "Hop A"}},
      {"Mik B", "Hop B", {"Mik B", "Hop B"}},
      {"mik b", "Yok", {"Mik A", "Hop A"}},    // case matters; an unknown name falls back without an error
      {"Hop B", "Mik B", {"Mik A", "Hop A"}},  // a name of the other direction does not count
  };
  for (const auto& c : cases) {
    // A new host for each case, so opened() lists just that case's devices.
    auto host = std::make_shared<PacedHost>(std::vector{mic("Mik A"), mic("Mik B"), speaker("Hop A"), speaker("Hop B")},
                                            "Mik A", "Hop A");
    EngineRig rig;
    auto stop = rig.start(host, c.input, c.output);
    ASSERT_TRUE(stop) << stop.error();
    // The order counts too: the microphone is opened before the speaker.
    EXPECT_EQ(host->opened(), c.opened);
    EXPECT_EQ(host->open_streams(), 2);
    (*stop)();
    // Checked without polling, because the stop must have closed the streams by the time it
    // returns.
    EXPECT_EQ(host->open_streams(), 0) << "stopping closes both streams before it returns";
  }
}

// Each case breaks one step and leaves the others working, so the text shows which step failed.
// The first case has no default microphone, and no name is asked for, so there is nothing to fall
// back on.
TEST(AudioEngine, EachFailingStepAnswersItsTextAndClosesWhatWasBuilt) {
  using F = PacedDevice::Fault;
  struct Case {
    PacedDevice mic, speaker;
    std::optional<std::string> default_mic;
    std::string text;
  } cases[] = {
      {mic("M"), speaker("H"), std::nullopt, "Ses cihazı bulunamadı"},
      {mic("M", F::Config), speaker("H"), "M", "Mikrofon yapılandırması: meşgul"},
      {mic("M", F::Build), speaker("H"), "M", "Mikrofon açılamadı: meşgul"},
      {mic("M"), speaker("H", F::Config), "M", "Hoparlör yapılandırması: meşgul"},
      {mic("M"), speaker("H", F::Build), "M", "Hoparlör açılamadı: meşgul"},
      {mic("M", F::Start), speaker("H"), "M", "Mikrofon başlatılamadı: meşgul"},
      {mic("M"), speaker("H", F::Start), "M", "Hoparlör başlatılamadı: meşgul"},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<PacedHost>(std::vector{c.mic, c.speaker}, c.default_mic, "H");
    EngineRig rig;
    auto stop = rig.start(host, std::nullopt, std::nullopt);
    ASSERT_FALSE(stop) << c.text;
    EXPECT_EQ(stop.error(), c.text);
    // Polled, since the error may be answered before the streams are closed. This matters most for
    // the later steps: when the speaker fails to build, the microphone's stream already exists.
    EXPECT_TRUE(eventually([&] { return host->open_streams() == 0; })) << c.text;
  }
}

// A host whose configuration answers only when the test lets it.
class StallingHost final : public AudioHost {
 public:
  explicit StallingHost(std::shared_ptr<PacedHost> inner) : inner_(std::move(inner)) {}
  std::vector<std::string> devices(Direction d) override { return inner_->devices(d); }
  std::optional<std::string> default_device(Direction d) override { return inner_->default_device(d); }
  std::expected<StreamConfig, std::string> default_config(const std::string& name, Direction d) override {
    // Only the capture side waits, which holds up the start before a stream is opened. The latch
    // opens once and stays open, so later calls pass straight through.
    if (d == Direction::Capture) release.wait();
    return inner_->default_config(name, d);
  }
  std::expected<std::unique_ptr<AudioStream>, std::string> build_stream(const std::string& name, Direction d,
                                                                        StreamConfig c, CaptureCallback cap,
                                                                        PlaybackCallback play,
                                                                        StreamErrorCallback err) override {
    return inner_->build_stream(name, d, c, std::move(cap), std::move(play), std::move(err));
  }
  // Must be counted down by the test, or the thread waiting in default_config never comes back.
  std::latch release{1};

 private:
  std::shared_ptr<PacedHost> inner_;
};

// The start runs beyond its caller's wait: after 300 ms the caller gets an error, while the start
// itself is still blocked in the host and finishes later with nobody to take its stop.
TEST(AudioEngine, ADeviceThatDoesNotAnswerInTimeGivesUpAndALateStartClosesAtOnce) {
  auto paced = std::make_shared<PacedHost>(std::vector{mic("M"), speaker("H")}, "M", "H");
  auto host = std::make_shared<StallingHost>(paced);
  EngineRig rig;
  auto begin = std::chrono::steady_clock::now();
  auto stop = rig.start(host, std::nullopt, std::nullopt, 300ms);
  // The lower bound shows that the error came from the wait running out, not from an early
  // failure.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error(), "Ses cihazı yanıt vermedi");
  host->release.count_down();
  // This has to be checked before the stream count: no stream is open before the late start gets
  // going, so a count of 0 alone would prove nothing.
  EXPECT_TRUE(eventually([&] { return paced->opened().size() == 2; })) << "the late start went on";
  EXPECT_TRUE(eventually([&] { return paced->open_streams() == 0; })) << "a late start kept its streams";
}

// Looks through the process's threads in Linux's /proc. A thread that ends during the walk just
// fails to be read and is skipped, and if the directory can't be opened the answer is false.
bool thread_named(const std::string& name) {
  DIR* dir = ::opendir("/proc/self/task");
  bool found = false;
  while (dirent* e = dir ? ::readdir(dir) : nullptr) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  if (dir) ::closedir(dir);
  return found;
}

TEST(AudioEngine, TheVoiceAudioThreadEndsWhenItsStopIsDroppedUnsent) {
  // Declared before the host, whose sink refers to it, so it outlives the streams; atomic because
  // the sink counts while the test reads.
  std::atomic<int> blocks{0};
  PacedDevice out = speaker("H");
  out.sink = [&](std::span<const float>) { ++blocks; };
  auto host = std::make_shared<PacedHost>(std::vector{mic("M"), out}, "M", "H");
  EngineRig rig;
  {
    auto stop = rig.start(host, std::nullopt, std::nullopt);
    ASSERT_TRUE(stop);
    // While the stop is held the thread and its streams keep running: twenty blocks later they still are.
    const int started = blocks;
    // Counted from a value read after the start, so these are blocks played while the stop is
    // held.
    ASSERT_TRUE(testing::waited_for(
        "twenty blocks played", [&] { return blocks >= started + 20; }, 10s));
    EXPECT_TRUE(thread_named("voice-audio"));
    EXPECT_EQ(host->open_streams(), 2) << "the streams closed while the stop was still held";
  }
  // Leaving the scope destroyed the stop without calling it. Dropping it need not wait for the
  // thread, so both results are polled.
  EXPECT_TRUE(eventually([&] { return host->open_streams() == 0; }));
  EXPECT_TRUE(eventually([&] { return !thread_named("voice-audio"); }));
}

TEST(AudioEngine, CapturedToneBecomesDatagramsAndQueuedSpeakersArePlayedAtThePace) {
  std::mutex m;
  std::vector<float> played;
  PacedDevice out = speaker("H");
  // Runs while the test reads the same vector, hence the mutex.
  out.sink = [&](std::span<const float> block) {
    std::lock_guard lock(m);
    played.insert(played.end(), block.begin(), block.end());
  };
  auto host = std::make_shared<PacedHost>(std::vector{mic("M"), out}, "M", "H");
  EngineRig rig;
  {
    std::lock_guard lock(rig.shared->speakers_mutex);
    // 4800 samples are 100 ms, more than the 60 ms a new speaker waits for, and they are queued
    // before the start, so playback begins with sound.
    for (std::size_t i = 0; i < 4800; ++i) rig.shared->speakers["ayla"].queue.push_back(0.25f);
  }
  auto begin = std::chrono::steady_clock::now();
  auto stop = rig.start(host, std::nullopt, std::nullopt);
  ASSERT_TRUE(stop) << stop.error();
  std::vector<Datagram> frames;
  std::stop_source give_up;
  // Keeps a silent microphone from hanging the test: after ten seconds it stops the pop below.
  std::jthread deadline([&](std::stop_token done) {
    std::mutex wait_mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(wait_mutex);
    // The predicate is never true, so the wait ends by timeout or by the jthread's own stop
    // request. The latter comes from its destructor, so a passing test does not sit out the ten
    // seconds.
    cv.wait_for(lock, done, 10s, [] { return false; });
    give_up.request_stop();
  });
  while (frames.size() < 5) {
    auto d = rig.queue->pop(give_up.get_token());
    if (!d) break;  // the engine let go of the channel, or ten seconds passed
    frames.push_back(std::move(*d));
  }
  auto elapsed = std::chrono::steady_clock::now() - begin;
  ASSERT_EQ(frames.size(), 5u) << "the microphone's frames stopped";
  // Five frames hold 100 ms of sound; the bound of 80 ms allows one frame of slack.
  EXPECT_GE(elapsed, 80ms) << "five 20 ms frames came faster than a microphone speaks";
  for (std::size_t n = 0; n < frames.size(); ++n) {
    std::array<std::uint8_t, kFrameSamples> mulaw;
    // Frame n covers tone samples from n × 960 on, so frame 2 starts at 1920. A lost or repeated
    // sample would shift the tone and change the payload.
    for (std::size_t i = 0; i < kFrameSamples; ++i) mulaw[i] = mulaw_encode(test_tone(n * kFrameSamples + i));
    EXPECT_EQ(frames[n], encode_audio(static_cast<std::uint16_t>(n), mulaw)) << "frame " << n;
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    // Waits for 480 frames beyond the queued sound, so the count below would also catch samples
    // played twice.
    return played.size() >= 2 * 4800 + 960;
  }));
  (*stop)();
  // Locked after the stop, not across it: the sink needs this mutex, and a stop that waits for the
  // streams to close could then never finish.
  std::lock_guard lock(m);
  // 4800 samples in two channels make 9600; the silence that follows is 0 and is not counted.
  EXPECT_EQ(std::count(played.begin(), played.end(), 0.25f), 2 * 4800) << "every queued sample, in both channels";
  EXPECT_EQ(std::vector<float>(played.begin(), played.begin() + 4), std::vector<float>(4, 0.25f));
}

}  // namespace
}  // namespace ostrel::voice
