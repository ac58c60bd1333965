#pragma once
// What the audio callbacks do with a block: capture turns the microphone into 20 ms µ-law datagrams at
// 48,000 Hz mono; playback mixes every remote speaker's queue into the device's format. Each object is
// owned by one stream's callback and used from that stream's thread only; they meet the session through
// `Shared`. Their lists are reserved when they are built, so a call allocates only for a block larger
// than that, and capture for each datagram it sends.

#include "voice/audio_host.h"
#include "voice/shared.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ostrel::voice {

// Linear interpolation that consumes whatever input it is given (capture): `step` input samples per
// output sample, the read position carried from block to block. A block's last sample is its own right
// neighbour: interpolation never looks into the next block.
struct Resampler {
  double step = 1.0;
  double pos = 0.0;
  void process(std::span<const float> input, std::vector<float>& output);
};

// Linear interpolation that makes exactly the number of output samples asked for (playback), so a call
// takes from the speakers' queues only what it plays. The position may fall just before the block, between
// the previous block's last sample and this block's first.
struct PlaybackResampler {
  double step = 1.0;
  double pos = 0.0;
  float previous = 0.0f;
  // How many input samples the next `count` outputs read.
  std::size_t input_needed(std::size_t count) const;
  // Appends `count` outputs; `input` holds exactly input_needed(count) samples.
  void produce(std::span<const float> input, std::size_t count, std::vector<float>& output);
};

constexpr unsigned kWireRate = 48000;
// Frames quieter than this RMS are not sent (the silence gate).
constexpr double kGateRms = 0.008;

class CaptureProcessor {
 public:
  CaptureProcessor(StreamConfig config, std::shared_ptr<Shared> shared, PacketSender packets);
  // One block of interleaved samples: sets the level and sends every complete frame that passes.
  void process(std::span<const float> block);

 private:
  void send_frame(std::span<const float> frame);
  unsigned channels_;
  unsigned rate_;
  std::vector<float> mono_;
  std::vector<float> pending_;
  Resampler resampler_;
  std::shared_ptr<Shared> shared_;
  PacketSender packets_;
};

class PlaybackMixer {
 public:
  PlaybackMixer(StreamConfig config, std::shared_ptr<Shared> shared);
  // Fills one block of interleaved samples with the speakers' mix, the same value in every channel.
  void fill(std::span<float> block);
  // How often a playing speaker's queue ran dry during a call. Any thread may read it.
  std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
  // The longest time a call has held the speakers' lock, in nanoseconds. Any thread may read it.
  std::uint64_t longest_lock_ns() const { return longest_lock_ns_.load(std::memory_order_relaxed); }

 private:
  unsigned channels_;
  unsigned rate_;
  std::vector<float> mix_;
  std::vector<float> out_;
  PlaybackResampler resampler_;
  std::shared_ptr<Shared> shared_;
  std::atomic<std::uint64_t> underruns_{0};
  std::atomic<std::uint64_t> longest_lock_ns_{0};
};

}  // namespace ostrel::voice
