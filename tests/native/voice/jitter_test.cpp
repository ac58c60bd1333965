// A speaker's audio mixed for playback under a bad network: a frame that comes twice is played
// once, and after a stall the queue is brought back to what the network's jitter needs.

#include "test_app.h"
#include "voice/audio_dsp.h"
#include "voice/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace ostrel::voice {
namespace {

using namespace std::chrono_literals;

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

// One session's speakers mixed for playback, the playback's clock driven by the test: each play() takes
// what a 48 kHz stereo device takes in that time, in its 10 ms blocks, and counts what it heard. The jitter
// buffer measures arrivals on that clock (samples mixed so far), so the network's pace is exact whatever
// else the machine is doing.
struct Rig {
  testing::TestApp app;
  Session session;
  std::shared_ptr<PlaybackMixer> mixer;
  std::uint64_t loud = 0;  // frames played at the level of byte 0x80

  Rig() {
    session.shared = std::make_shared<Shared>();
    session.watch = std::make_shared<RoomWatch>();
    session.decode = mulaw_decode_table();
    mixer = std::make_shared<PlaybackMixer>(StreamConfig{2, 48000}, session.shared);
  }
  void receive(const Datagram& d) { receive_datagram(app, session, d); }
  void play(std::chrono::milliseconds time) {
    constexpr std::size_t kBlockFrames = 480;  // 10 ms
    std::vector<float> block(kBlockFrames * 2);
    for (auto blocks = time / 10ms; blocks > 0; --blocks) {
      mixer->fill(block);
      for (std::size_t i = 0; i < block.size(); i += 2)
        if (block[i] > 0.9f) ++loud;
    }
  }
  std::size_t queued() {
    std::lock_guard lock(session.shared->speakers_mutex);
    auto it = session.shared->speakers.find("ayla");
    return it == session.shared->speakers.end() ? 0 : it->second.queue.size();
  }
};

TEST(JitterBuffer, ADuplicatedFrameIsPlayedOnce) {
  Rig rig;
  for (std::uint16_t seq = 40; seq < 50; ++seq) {
    rig.receive(frame(seq));
    rig.receive(frame(seq));                                                // the network delivered it twice
    if (seq > 41) rig.receive(frame(static_cast<std::uint16_t>(seq - 2)));  // and once more, late
    rig.play(20ms);
  }
  rig.play(200ms);
  EXPECT_EQ(rig.queued(), 0u);
  EXPECT_EQ(rig.loud, 10u * kFrameSamples) << "a 200 ms burst is heard for 200 ms";
}

TEST(JitterBuffer, TheDelayOfAStallIsCaughtUp) {
  Rig rig;
  std::uint16_t seq = 0;
  // Speech at its pace: a frame every 20 ms; answers the largest queue seen after `after` frames.
  auto speak = [&](int frames, int after = 0) {
    std::size_t largest = 0;
    for (int i = 0; i < frames; ++i) {
      rig.receive(frame(seq++));
      rig.play(20ms);
      if (i >= after) largest = std::max(largest, rig.queued());
    }
    return largest;
  };
  speak(50);
  // The network holds everything for half a second, then hands it over at once.
  rig.play(500ms);
  for (int i = 0; i < 25; ++i) rig.receive(frame(seq++));
  ASSERT_GT(rig.queued(), 9600u) << "the held frames are queued";
  // Speech goes on at its pace; within two seconds the queue holds less than 100 ms again, and stays so.
  const std::size_t after_two_seconds = speak(150, 100);
  EXPECT_LT(after_two_seconds, 4800u) << "samples queued from two seconds after the stall on";
}

}  // namespace
}  // namespace ostrel::voice
