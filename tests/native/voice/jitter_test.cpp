// A speaker's audio on the paced test speaker under a bad network: a frame that comes twice is played
// once, and after a stall the queue is brought back to what the network's jitter needs.

#include "test_app.h"
#include "voice/audio_dsp.h"
#include "voice/paced_host.h"
#include "voice/session.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ostrel::voice {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Datagram frame(std::uint16_t seq, std::uint8_t byte = 0x80) {
  Datagram d{kAudio, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 4, 'a', 'y', 'l', 'a'};
  d.insert(d.end(), kFrameSamples, byte);
  return d;
}

TEST(JitterBuffer, EachSequenceNumberIsQueuedOnceAcrossTheWrap) {
  JitterBuffer j;
  EXPECT_TRUE(j.admit(65534));
  EXPECT_TRUE(j.admit(65535));
  EXPECT_TRUE(j.admit(0)) << "the number wraps";
  EXPECT_FALSE(j.admit(65535)) << "played already";
  EXPECT_TRUE(j.admit(2));
  EXPECT_TRUE(j.admit(1)) << "late, not played yet";
  EXPECT_FALSE(j.admit(1));
  EXPECT_FALSE(j.admit(2));
  EXPECT_TRUE(j.admit(30000)) << "a counter that started again";
  EXPECT_FALSE(j.admit(30000));
}

// The paced speaker playing one session's speakers, with what it played counted.
struct Rig {
  testing::TestApp app;
  Session session;
  std::shared_ptr<PlaybackMixer> mixer;
  std::shared_ptr<PacedHost> host;
  std::unique_ptr<AudioStream> stream;
  std::atomic<std::uint64_t> loud{0};  // frames played at the level of byte 0x80

  Rig() {
    session.shared = std::make_shared<Shared>();
    session.watch = std::make_shared<RoomWatch>();
    session.decode = mulaw_decode_table();
    mixer = std::make_shared<PlaybackMixer>(StreamConfig{2, 48000}, session.shared);
    host = std::make_shared<PacedHost>(std::vector{PacedDevice{.name = "H",
                                                               .direction = Direction::Playback,
                                                               .config = {2, 48000},
                                                               .source = {},
                                                               .sink =
                                                                   [this](std::span<const float> block) {
                                                                     for (std::size_t i = 0; i < block.size(); i += 2)
                                                                       if (block[i] > 0.9f) ++loud;
                                                                   }}},
                                       std::nullopt, "H");
    auto built = host->build_stream("H", Direction::Playback, {2, 48000}, {},
                                    [m = mixer](std::span<float> b) { m->fill(b); }, {});
    if (!built) throw std::runtime_error(built.error());
    stream = std::move(*built);
    (void)stream->start();
  }
  void receive(const Datagram& d) { receive_datagram(app, session, d); }
  std::size_t queued() {
    std::lock_guard lock(session.shared->speakers_mutex);
    auto it = session.shared->speakers.find("ayla");
    return it == session.shared->speakers.end() ? 0 : it->second.queue.size();
  }
};

template <class F>
bool settles(F f, std::chrono::milliseconds limit) {
  return testing::wait_until(f, limit, 5ms);
}

// These tests hand frames to the real-time playback at the network's pace (20 ms a frame): the waits
// until each frame's time are the input under test, not a synchronisation.
TEST(JitterBuffer, ADuplicatedFrameIsPlayedOnce) {
  Rig rig;
  auto next = Clock::now();
  for (std::uint16_t seq = 40; seq < 50; ++seq) {
    rig.receive(frame(seq));
    rig.receive(frame(seq));                                                // the network delivered it twice
    if (seq > 41) rig.receive(frame(static_cast<std::uint16_t>(seq - 2)));  // and once more, late
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  ASSERT_TRUE(settles([&] { return rig.queued() == 0; }, 2s));
  rig.stream.reset();
  EXPECT_EQ(rig.loud.load(), 10u * kFrameSamples) << "a 200 ms burst is heard for 200 ms";
}

TEST(JitterBuffer, TheDelayOfAStallIsCaughtUp) {
  Rig rig;
  std::uint16_t seq = 0;
  auto next = Clock::now();
  auto speak = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      rig.receive(frame(seq++));
      next += 20ms;
      std::this_thread::sleep_until(next);
    }
  };
  speak(50);
  // The network holds everything for half a second, then hands it over at once.
  next += 500ms;
  std::this_thread::sleep_until(next);
  for (int i = 0; i < 25; ++i) rig.receive(frame(seq++));
  const auto released = Clock::now();
  ASSERT_GT(rig.queued(), 9600u) << "the held frames are queued";
  // Speech goes on at its pace; within two seconds the queue holds less than 100 ms again.
  std::thread talker([&] { speak(150); });
  const bool caught_up = settles([&] { return rig.queued() < 4800; },
                                 std::chrono::duration_cast<std::chrono::milliseconds>(released + 2s - Clock::now()));
  talker.join();
  EXPECT_TRUE(caught_up) << "still " << rig.queued() << " samples queued two seconds after the stall";
  EXPECT_LT(rig.queued(), 4800u) << "and it stays caught up";
}

}  // namespace
}  // namespace ostrel::voice
