// A speaker heard through a bad network on a virtual clock: datagrams reach the receive path at the times
// a seeded network gives them, and the playback mixer takes 10 ms blocks exactly on time, so what the ear
// hears depends only on the jitter buffer, never on how busy the machine running the test is.
//
// Each frame's samples carry a level that names the frame, so the ear knows which frame it hears and when:
// the delay is the time from a sample being spoken to its being played, and a burst breaks up when a
// silent block falls between its first and last sound.

#include "test_app.h"
#include "voice/audio_dsp.h"
#include "voice/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace ostrel::voice {
namespace {

constexpr std::int64_t kBlock = 480;  // 10 ms of playback
constexpr std::int64_t kMs = 48;      // samples per millisecond
constexpr std::int64_t kSecond = 48000;

// The loud µ-law bytes whose levels tell frames apart (the ear reads a frame's number off its level).
std::vector<std::uint8_t> naming_bytes() {
  auto table = mulaw_decode_table();
  std::vector<std::uint8_t> out;
  std::vector<float> seen;
  for (int b = 0x80; b < 0xF0; ++b) {
    float v = table[static_cast<std::size_t>(b)];
    if (std::abs(v) < 0.01f || std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
    seen.push_back(v);
    out.push_back(static_cast<std::uint8_t>(b));
  }
  return out;
}

struct Impairment {
  std::int64_t jitter_ms = 0;  // each datagram is held uniformly 0 to 2 × this long
  bool duplicate = false;      // every datagram comes twice
  double loss = 0;
  std::int64_t late_frame = -1;  // this frame of the burst is held `late_ms` instead
  std::int64_t late_ms = 0;
};

struct Burst {
  std::int64_t first_frame, frames;
};

// One speaker's frames through the network into one listener's mixer.
class VirtualCall {
 public:
  explicit VirtualCall(unsigned seed) : random_(seed), bytes_(naming_bytes()) {
    session_.shared = std::make_shared<Shared>();
    session_.watch = std::make_shared<RoomWatch>();
    session_.decode = mulaw_decode_table();
    mixer_ = std::make_unique<PlaybackMixer>(StreamConfig{1, 48000}, session_.shared);
    auto table = mulaw_decode_table();
    for (std::size_t i = 0; i < bytes_.size(); ++i) level_to_index_[table[bytes_[i]]] = static_cast<int>(i);
  }

  // Speech of `frames` frames from `at` (samples): frame k is spoken over [at + 960k, at + 960(k+1)) and sent
  // when it is complete.
  Burst speak(std::int64_t at, std::int64_t frames, const Impairment& net) {
    Burst burst{next_frame_, frames};
    for (std::int64_t k = 0; k < frames; ++k, ++next_frame_) {
      std::int64_t spoken = at + k * static_cast<std::int64_t>(kFrameSamples);
      spoken_[next_frame_] = spoken;
      std::int64_t sent = spoken + static_cast<std::int64_t>(kFrameSamples);
      int copies = net.duplicate ? 2 : 1;
      for (int c = 0; c < copies; ++c) {
        if (net.loss > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < net.loss) continue;
        std::int64_t held =
            net.jitter_ms > 0 ? std::uniform_int_distribution<std::int64_t>(0, 2 * net.jitter_ms * kMs)(random_) : 0;
        if (k == net.late_frame) held = net.late_ms * kMs;
        in_flight_.emplace(sent + held, next_frame_);
      }
    }
    return burst;
  }
  // Everything spoken so far reaches the receive path at once at `at` (a stall's release).
  void hold_until(std::int64_t from, std::int64_t at) {
    std::multimap<std::int64_t, std::int64_t> moved;
    for (auto& [when, frame] : in_flight_) moved.emplace(when >= from && when < at ? at : when, frame);
    in_flight_ = std::move(moved);
  }

  // Plays blocks until `until` (samples), delivering each datagram before the block it arrived ahead of.
  void run_until(std::int64_t until) {
    std::vector<float> block(kBlock);
    while (now_ < until) {
      while (!in_flight_.empty() && in_flight_.begin()->first <= now_) {
        receive(in_flight_.begin()->second);
        in_flight_.erase(in_flight_.begin());
      }
      mixer_->fill(block);
      Heard h{now_, -1, 0};
      for (std::int64_t i = 0; i < kBlock; ++i) {
        auto it = level_to_index_.find(block[static_cast<std::size_t>(i)]);
        if (it == level_to_index_.end()) continue;
        std::int64_t frame = frame_named(it->second, now_ + i);
        if (frame < 0) continue;
        // The sample's place within its frame is unknown; the frame's middle is spoken at its start + 10 ms.
        h.frame = frame;
        h.delay = now_ + i - (spoken_[frame] + static_cast<std::int64_t>(kFrameSamples) / 2);
        break;
      }
      heard_.push_back(h);
      now_ += kBlock;
    }
  }

  // Whether the ear went silent between the first and last sound of the burst.
  bool broken(const Burst& b) const {
    std::optional<std::size_t> first, last;
    for (std::size_t i = 0; i < heard_.size(); ++i)
      if (heard_[i].frame >= b.first_frame && heard_[i].frame < b.first_frame + b.frames) {
        if (!first) first = i;
        last = i;
      }
    if (!first) return true;
    for (std::size_t i = *first; i <= *last; ++i)
      if (heard_[i].frame < 0) return true;
    return false;
  }
  // The ear's delay in ms at each block with sound in [from, to) (samples).
  std::vector<double> delays(std::int64_t from, std::int64_t to) const {
    std::vector<double> out;
    for (const auto& h : heard_)
      if (h.at >= from && h.at < to && h.frame >= 0) out.push_back(static_cast<double>(h.delay) / kMs);
    return out;
  }
  // Whether any of the burst's frames was heard in [from, to) (samples).
  bool heard_between(const Burst& b, std::int64_t from, std::int64_t to) const {
    return std::any_of(heard_.begin(), heard_.end(), [&](const Heard& h) {
      return h.at >= from && h.at < to && h.frame >= b.first_frame && h.frame < b.first_frame + b.frames;
    });
  }
  // How often the ear heard a frame older than the one it heard before: frames played out of order.
  int out_of_order() const {
    int count = 0;
    std::int64_t last = -1;
    for (const auto& h : heard_) {
      if (h.frame < 0) continue;
      if (h.frame < last) ++count;
      last = std::max(last, h.frame);
    }
    return count;
  }
  // How long the burst sounded, in ms: blocks with its frames.
  double sounded_ms(const Burst& b) const {
    std::int64_t blocks = std::count_if(heard_.begin(), heard_.end(), [&](const Heard& h) {
      return h.frame >= b.first_frame && h.frame < b.first_frame + b.frames;
    });
    return static_cast<double>(blocks * kBlock) / kMs;
  }

 private:
  struct Heard {
    std::int64_t at;
    std::int64_t frame;  // -1: silence
    std::int64_t delay;
  };

  void receive(std::int64_t frame) {
    auto seq = static_cast<std::uint16_t>(frame);
    Datagram d{kAudio, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 4, 'a', 'y', 'l', 'a'};
    d.insert(d.end(), kFrameSamples, bytes_[static_cast<std::size_t>(frame) % bytes_.size()]);
    receive_datagram(app_, session_, d);
  }
  // The frame with this level index that was spoken most recently before `at`.
  std::int64_t frame_named(int index, std::int64_t at) const {
    std::int64_t best = -1;
    for (auto it = spoken_.rbegin(); it != spoken_.rend(); ++it) {
      if (it->second > at) continue;
      if (static_cast<int>(static_cast<std::size_t>(it->first) % bytes_.size()) == index) {
        best = it->first;
        break;
      }
    }
    return best;
  }

  std::mt19937 random_;
  std::vector<std::uint8_t> bytes_;
  std::map<float, int> level_to_index_;
  testing::TestApp app_;
  Session session_;
  std::unique_ptr<PlaybackMixer> mixer_;
  std::multimap<std::int64_t, std::int64_t> in_flight_;  // arrival → frame
  std::map<std::int64_t, std::int64_t> spoken_;          // frame → when its first sample was spoken
  std::vector<Heard> heard_;
  std::int64_t next_frame_ = 0;
  std::int64_t now_ = 0;
};

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

TEST(VoiceNetwork, ACleanNetworkIsHeardWithinSeventyMilliseconds) {
  VirtualCall call(1);
  call.speak(0, 250, {});
  call.run_until(6 * kSecond);
  double delay = median(call.delays(kSecond, 5 * kSecond));
  EXPECT_GT(delay, 0);
  EXPECT_LE(delay, 70.0);
}

TEST(VoiceNetwork, UnderThirtyMillisecondsOfJitterAtMostOneBurstInTwentyBreaksUp) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    VirtualCall call(seed);
    std::vector<Burst> bursts;
    std::int64_t at = 0;
    for (int i = 0; i < 20; ++i, at += 1600 * kMs) bursts.push_back(call.speak(at, 50, {.jitter_ms = 30}));
    call.run_until(at + kSecond);
    int broken = static_cast<int>(std::count_if(bursts.begin(), bursts.end(), [&](auto& b) { return call.broken(b); }));
    EXPECT_LE(broken, 1) << "seed " << seed;
    EXPECT_EQ(call.out_of_order(), 0) << "seed " << seed << ": frames that overtook others are played in their order";
    // And the jitter costs no more than it needs: the clean start, an allowance of about the spread, and
    // the network's own hold.
    EXPECT_LE(median(call.delays(0, at)), 180.0) << "seed " << seed;
  }
}

TEST(VoiceNetwork, AfterAHalfSecondStallTheDelayIsBackUnderAHundredMillisecondsWithinTwoSeconds) {
  VirtualCall call(7);
  call.speak(0, 400, {.jitter_ms = 2});
  const std::int64_t stall = 3 * kSecond, release = stall + kSecond / 2;
  call.hold_until(stall, release);
  call.run_until(10 * kSecond);
  auto after = call.delays(release + 2 * kSecond, 8 * kSecond);
  ASSERT_FALSE(after.empty());
  EXPECT_LT(*std::max_element(after.begin(), after.end()), 100.0);
}

// A frame that arrives after its speaker's queue ran dry is too late for its place: queued, it would be
// played at the start of the next talk spurt, as old speech in the new one and a frame short of the start
// buffer the new one needs.
TEST(VoiceNetwork, AFrameThatComesAfterItsTalkSpurtEndedIsNotPlayed) {
  VirtualCall call(5);
  Burst first = call.speak(0, 10, {.late_frame = 8, .late_ms = 250});
  const std::int64_t next = 800 * kMs;
  Burst second = call.speak(next, 25, {});
  call.run_until(next + 2 * kSecond);
  EXPECT_FALSE(call.heard_between(first, next, next + 2 * kSecond)) << "the late frame was kept for the next spurt";
  EXPECT_FALSE(call.broken(second));
}

TEST(VoiceNetwork, DuplicatedDatagramsAreNotHeard) {
  VirtualCall call(3);
  std::vector<Burst> bursts;
  std::int64_t at = 0;
  for (int i = 0; i < 10; ++i, at += 800 * kMs)
    bursts.push_back(call.speak(at, 10, {.jitter_ms = 5, .duplicate = true}));
  call.run_until(at + kSecond);
  for (const auto& b : bursts) EXPECT_LE(call.sounded_ms(b), 200.0 + 10.0);
}

}  // namespace
}  // namespace ostrel::voice
