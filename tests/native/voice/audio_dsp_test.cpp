// The audio callbacks' work on blocks: downmix, level, resampling, frames and the gate on the capture
// side; the start buffer, gains, mixing, clamping, deafen and resampling on the playback side.

#include "voice/audio_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace ostrel::voice {
namespace {

// Drives the capture and playback sides by hand, with plain vectors as device blocks, so no sound
// device or thread is needed. CaptureRig feeds microphone blocks to a processor and collects the
// datagrams it sends; PlaybackRig queues samples per speaker and looks at the blocks the mixer
// fills. Both rigs share a Shared object with the code under test, and the tests set mute, deafen
// and the sequence number there and read the level back. The two resamplers are also tested alone,
// against outputs worked out from their step.
struct CaptureRig {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::shared_ptr<PacketQueue> queue = std::make_shared<PacketQueue>();
  std::optional<CaptureProcessor> capture;
  explicit CaptureRig(StreamConfig config) { capture.emplace(config, shared, PacketSender(queue)); }
  // Every datagram sent; the processor is done afterwards.
  std::vector<Datagram> sent() {
    // The processor holds the sender, so destroying it first is what lets the loop below end: the
    // stop token never fires, and pop would otherwise wait for more once the queue is empty.
    capture.reset();
    std::vector<Datagram> out;
    std::stop_source never;
    while (auto d = queue->pop(never.get_token())) out.push_back(std::move(*d));
    return out;
  }
};

// The datagram expected for a frame of one constant value. Comparing whole datagrams checks the
// sequence number and the payload together.
Datagram frame_of(std::uint16_t seq, float value) {
  std::array<std::uint8_t, kFrameSamples> mulaw;
  mulaw.fill(mulaw_encode(value));
  return encode_audio(seq, mulaw);
}

TEST(Capture, StereoIsDownmixedAndTwoBlocksOf480FramesMakeOneDatagram) {
  CaptureRig rig({2, 48000});
  std::vector<float> block;
  for (int i = 0; i < 480; ++i) block.insert(block.end(), {0.5f, 0.3f});
  rig.capture->process(block);
  // Each stereo pair averages to (0.5 + 0.3) / 2 = 0.4, and the level of a constant signal is that
  // constant.
  EXPECT_NEAR(rig.shared->level.load(), 0.4f, 1e-6);
  rig.capture->process(block);
  // The third block brings the total to 1440 mono samples: one frame of 960, and 480 left over
  // that are not sent, even when the processor is destroyed.
  rig.capture->process(block);
  auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 1u) << "one frame per 960 samples";
  EXPECT_EQ(sent[0], frame_of(0, 0.4f));
}

TEST(Capture, AShortLastStepIsDividedByTheChannelCount) {
  CaptureRig rig({3, 48000});
  rig.capture->process(std::vector<float>{0.3f, 0.3f, 0.3f, 0.6f});  // mono 0.3 and 0.2
  // The lone fourth sample is still divided by 3 channels, so 0.6 counts as 0.2. The level is the
  // root mean square of 0.3 and 0.2, about 0.255.
  EXPECT_NEAR(rig.shared->level.load(), std::sqrt((0.09 + 0.04) / 2), 1e-6);
  rig.capture->process({});
  EXPECT_EQ(rig.shared->level.load(), 0.0f) << "an empty block has level 0";
}

// A held-back frame must not use up a number: the second frame sent carries 1 although three
// frames were dropped between the two.
TEST(Capture, TheGateAndMuteTakeNoSequenceNumbers) {
  struct Step {
    float value;
    bool muted;
  };
  // Sent: 0.008 (seq 0), 0.5 (seq 1); held back: 0.0079, muted 0.5, silence.
  const Step steps[] = {{0.008f, false}, {0.0079f, false}, {0.5f, true}, {0.0f, false}, {0.5f, false}};
  CaptureRig rig({1, 48000});
  for (const auto& s : steps) {
    rig.shared->muted = s.muted;
    // One full frame per step, so no frame mixes the values of two steps and each is judged by the
    // gate on its own.
    rig.capture->process(std::vector<float>(kFrameSamples, s.value));
    EXPECT_NEAR(rig.shared->level.load(), s.value, 1e-7) << "the level follows the microphone, muted or not";
  }
  auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], frame_of(0, 0.008f));
  EXPECT_EQ(sent[1], frame_of(1, 0.5f));
}

TEST(Capture, SequenceNumbersWrap) {
  CaptureRig rig({1, 48000});
  rig.shared->seq = 65535;
  // Two frames in a single block: the number goes from 65535 to 0 between them, within one call.
  rig.capture->process(std::vector<float>(2 * kFrameSamples, 0.25f));
  auto sent = rig.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], frame_of(65535, 0.25f));
  EXPECT_EQ(sent[1], frame_of(0, 0.25f));
}

TEST(Capture, A44100HzMicrophoneStillGivesFramesOf960Samples) {
  CaptureRig rig({1, 44100});
  // One second of a 441-sample-per-block tone: about 48,000 samples at 48 kHz, so 50 frames (49 while the
  // last one is still collecting).
  for (int b = 0; b < 100; ++b) {
    std::vector<float> block(441);
    // The phase runs on across blocks (b * 441 + i), so the input is one continuous tone.
    for (int i = 0; i < 441; ++i) block[i] = 0.5f * static_cast<float>(std::sin((b * 441 + i) * 0.01));
    rig.capture->process(block);
  }
  auto sent = rig.sent();
  EXPECT_GE(sent.size(), 49u);
  EXPECT_LE(sent.size(), 50u);
  for (const auto& d : sent) EXPECT_EQ(d.size(), kAudioDatagram);
}

// Traced for step 1.5 on four samples: reads at 0, 1.5 and 3 give 0, 1.5 and 3; the next position,
// 4.5, is past the block, so 4.5 - 4 = 0.5 is carried over. With step 2 and blocks of three, the
// first block leaves position 1, which is why the second starts with its middle sample, 4.
TEST(Resampler, InterpolatesAndCarriesItsPositionAcrossBlocks) {
  struct Case {
    double step;
    std::vector<std::vector<float>> blocks;
    std::vector<float> expected;
    double pos_after;
  } cases[] = {
      {0.5, {{0.0f, 1.0f}}, {0.0f, 0.5f, 1.0f, 1.0f}, 0.0},  // the last sample is its own neighbour
      {2.0, {{0.0f, 1.0f, 2.0f}, {3.0f, 4.0f, 5.0f}}, {0.0f, 2.0f, 4.0f}, 0.0},
      {0.91875, {{}}, {}, 0.0},  // an empty block changes nothing
      {1.5, {{0.0f, 1.0f, 2.0f, 3.0f}}, {0.0f, 1.5f, 3.0f}, 0.5},
  };
  for (const auto& c : cases) {
    // One resampler serves all blocks of a case, and its output is appended to the same vector; a
    // fresh one per block would lose the carried position.
    Resampler r{c.step};
    std::vector<float> out;
    for (const auto& b : c.blocks) r.process(b, out);
    EXPECT_EQ(out, c.expected) << "step " << c.step;
    EXPECT_DOUBLE_EQ(r.pos, c.pos_after) << "step " << c.step;
  }
}

TEST(PlaybackResampler, MakesExactlyTheOutputsAskedForAndReadsEachInputOnce) {
  for (double rate : {44100.0, 32000.0, 96000.0, 48000.0}) {
    PlaybackResampler r{48000.0 / rate};
    std::uint64_t consumed = 0;
    std::vector<float> all;
    for (int call = 0; call < 200; ++call) {
      // The size varies from 441 to 447 so that calls end at different fractional positions.
      std::size_t frames = 441 + call % 7;
      // Asked before produce and with the same frame count: the answer depends on the position
      // left by the previous call.
      std::size_t n = r.input_needed(frames);
      std::vector<float> ramp(n);
      std::iota(ramp.begin(), ramp.end(), static_cast<float>(consumed));  // input sample k has value k
      consumed += n;
      std::size_t before = all.size();
      r.produce(ramp, frames, all);
      ASSERT_EQ(all.size() - before, frames) << rate;
    }
    // Output i lies at input position i × step: the ramp comes back at that position, within the hold
    // at a block's end.
    double step = 48000.0 / rate;
    // An output that falls between the last sample of one call and the first of the next repeats
    // the last one, so it can lag the ramp by up to one input sample.
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_NEAR(all[i], i * step, 1.0 + 1e-3) << rate << " at " << i;
    // Rounding must not add up over the 200 calls: input taken in total stays within two samples
    // of outputs times step.
    EXPECT_NEAR(static_cast<double>(consumed), all.size() * step, 2.0) << rate;
  }
}

// The mixer is built from shared, so shared has to stay declared before it: members are
// initialised in declaration order.
struct PlaybackRig {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  PlaybackMixer mixer;
  StreamConfig config;
  explicit PlaybackRig(StreamConfig c) : mixer(c, shared), config(c) {}
  void queue(const std::string& id, std::vector<float> samples, float gain = 1.0f) {
    std::lock_guard lock(shared->speakers_mutex);
    Sender& s = shared->speakers[id];
    // Set on each call, so topping up a speaker without naming a gain puts it back to 1.
    s.gain = gain;
    for (float x : samples) s.queue.push_back(x);
  }
  std::size_t queued(const std::string& id) {
    std::lock_guard lock(shared->speakers_mutex);
    return shared->speakers.at(id).queue.size();
  }
  std::vector<float> play(std::size_t frames) {
    // Filled with 9, a value outside the clamped range, so a sample the mixer failed to write
    // would show up.
    std::vector<float> block(frames * config.channels, 9.0f);
    mixer.fill(block);
    return block;
  }
};

TEST(Playback, ANewSpeakerWaitsFor60MsOfAudio) {
  PlaybackRig rig({1, 48000});
  // One sample short of the threshold. At 48 kHz, 60 ms is 2880 samples, so 2879 stay silent and
  // the one added below starts playback.
  rig.queue("ayla", std::vector<float>(kStartSamples - 1, 0.25f));
  EXPECT_EQ(rig.play(480), std::vector<float>(480, 0.0f));
  EXPECT_EQ(rig.queued("ayla"), kStartSamples - 1) << "a waiting queue is not read";
  rig.queue("ayla", {0.25f});
  EXPECT_EQ(rig.play(480), std::vector<float>(480, 0.25f));
  EXPECT_EQ(rig.queued("ayla"), kStartSamples - 480) << "a call takes only the samples it plays";
}

TEST(Playback, ASpeakerRunningDryStopsAndWaitsAgain) {
  PlaybackRig rig({1, 48000});
  rig.queue("bora", std::vector<float>(kStartSamples + 100, 0.5f));
  // Six calls use 6 × 480 = 2880 samples, the whole start amount, and leave the extra 100.
  for (int i = 0; i < 6; ++i) rig.play(480);
  auto last = rig.play(480);  // 100 samples left
  // The remainder is played, not thrown away, and the rest of the block is padded with silence;
  // this counts as one underrun.
  EXPECT_EQ(std::count(last.begin(), last.end(), 0.5f), 100);
  EXPECT_EQ(std::count(last.begin(), last.end(), 0.0f), 380);
  EXPECT_EQ(rig.mixer.underruns(), 1u);
  rig.queue("bora", std::vector<float>(1000, 0.5f));
  EXPECT_EQ(rig.play(480), std::vector<float>(480, 0.0f)) << "a drained speaker waits for 60 ms again";
  // The 1000 samples that were waiting count towards the new start, so 3880 are queued here.
  rig.queue("bora", std::vector<float>(kStartSamples, 0.5f));
  EXPECT_EQ(rig.play(480), std::vector<float>(480, 0.5f));
}

TEST(Playback, TwoSpeakersAreMixedInOrderWithTheirGainsAndClamped) {
  PlaybackRig rig({2, 48000});
  std::vector<float> a(kStartSamples), b(kStartSamples, 0.125f);
  // Multiples of 1/1024 are exact in binary floating point, so the sums can be compared for
  // equality. Bora adds a constant 0.125 × 2 = 0.25.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i) / 1024.0f;
  rig.queue("ayla", a);
  rig.queue("bora", b, 2.0f);
  auto block = rig.play(4);
  const float u = 1.0f / 1024.0f;
  EXPECT_EQ(block, (std::vector<float>{0.25f, 0.25f, 0.25f + u, 0.25f + u, 0.25f + 2 * u, 0.25f + 2 * u, 0.25f + 3 * u,
                                       0.25f + 3 * u}));
  PlaybackRig loud({2, 48000});
  loud.queue("ayla", std::vector<float>(kStartSamples, 0.9f));
  loud.queue("bora", std::vector<float>(kStartSamples, -0.4f), 2.0f);
  loud.queue("cem", std::vector<float>(kStartSamples, 0.8f));
  // A gain of 0 makes this speaker silent without affecting the others' sum.
  loud.queue("dila", std::vector<float>(kStartSamples, -0.1f), 0.0f);
  EXPECT_EQ(loud.play(2), (std::vector<float>(4, 0.9f))) << "0.9 - 0.8 + 0.8 + 0 in both channels";
  PlaybackRig clamp({2, 48000});
  clamp.queue("ayla", std::vector<float>(kStartSamples, 0.9f));
  clamp.queue("bora", std::vector<float>(kStartSamples, 0.8f));
  EXPECT_EQ(clamp.play(3), (std::vector<float>(6, 1.0f))) << "1.7 is played as 1.0";
  // Ayla and bora are still playing from the call above, so the new sum is 0.9 + 0.8 - 2 - 2 =
  // -2.3.
  clamp.queue("cem", std::vector<float>(kStartSamples, -1.0f), 2.0f);
  clamp.queue("dila", std::vector<float>(kStartSamples, -1.0f), 2.0f);
  EXPECT_EQ(clamp.play(1), (std::vector<float>(2, -1.0f))) << "-2.3 is played as -1.0";
}

TEST(Playback, DeafenSilencesWithoutReadingTheQueues) {
  PlaybackRig rig({2, 48000});
  rig.queue("ayla", std::vector<float>(kStartSamples, 0.5f));
  rig.shared->deafened = true;
  // 480 frames in two channels are 960 samples.
  EXPECT_EQ(rig.play(480), std::vector<float>(960, 0.0f));
  // Nothing was used up while deafened, so the speaker is still ready and is heard at once below.
  EXPECT_EQ(rig.queued("ayla"), kStartSamples);
  rig.shared->deafened = false;
  EXPECT_EQ(rig.play(480), std::vector<float>(960, 0.5f));
}

TEST(Playback, At44100HzTheQueuesGiveUpExactlyWhatIsPlayed) {
  PlaybackRig rig({2, 44100});
  // Feed one 20 ms datagram's worth (960 samples) per 20 ms of device time (882 frames in two calls):
  // a steady speaker never runs dry and its queue neither grows nor shrinks.
  rig.queue("ayla", std::vector<float>(kStartSamples, 0.25f));
  std::size_t start = rig.queued("ayla");
  for (int i = 0; i < 500; ++i) {
    rig.queue("ayla", std::vector<float>(960, 0.25f));
    // 441 frames at 44.1 kHz last 10 ms, which is 480 queued samples at 48 kHz; the two calls
    // together use the 960 just added. A constant signal stays constant under interpolation, so a
    // gap would show as another value.
    auto a = rig.play(441);
    auto b = rig.play(441);
    ASSERT_EQ(a, std::vector<float>(882, 0.25f)) << "call " << i;
    ASSERT_EQ(b, std::vector<float>(882, 0.25f)) << "call " << i;
  }
  EXPECT_EQ(rig.mixer.underruns(), 0u);
  // The queue may differ by a fraction's rounding, but not by a drift over the 500 rounds.
  EXPECT_NEAR(static_cast<double>(rig.queued("ayla")), static_cast<double>(start), 2.0);
}

TEST(Playback, AnIncompleteLastFrameIsSilent) {
  PlaybackRig rig({2, 48000});
  rig.queue("ayla", std::vector<float>(kStartSamples, 0.5f));
  // Built by hand because play makes whole frames. Five samples in two channels are two frames and
  // one leftover, which must be overwritten with silence.
  std::vector<float> block(5, 9.0f);
  rig.mixer.fill(block);
  EXPECT_EQ(block, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.0f}));
}

}  // namespace
}  // namespace ostrel::voice
