/*
 * Capture folds interleaved device samples to mono, stores their level, brings them to kWireRate
 * and cuts them into pieces of kFrameSamples, which are dropped or encoded and sent. Playback
 * works backwards from the device: it computes how many wire-rate samples a block needs, sums up
 * to that many from each playing speaker's queue under the speakers' lock, then resamples, clamps
 * and copies the result to the channels. Both resamplers keep a fractional read position between
 * calls, so blocks must be passed in stream order.
 */
#include "voice/audio_dsp.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ostrel::voice {

// The read position may end beyond the block, and the excess is carried over: at step 2 with three
// samples it reads positions 0 and 2, leaves the loop at 4 and keeps 1, so the next block starts
// at its second sample.
void Resampler::process(std::span<const float> input, std::vector<float>& output) {
  const std::size_t n = input.size();
  if (n == 0) return;
  while (pos < static_cast<double>(n)) {
    auto i = static_cast<std::size_t>(pos);
    float a = input[i];
    float b = i + 1 < n ? input[i + 1] : input[n - 1];
    output.push_back(a + (b - a) * static_cast<float>(pos - static_cast<double>(i)));
    pos += step;
  }
  pos -= static_cast<double>(n);
}

std::size_t PlaybackResampler::input_needed(std::size_t count) const {
  if (count == 0) return 0;
  // The last output reads the sample its position falls on, hence floor plus one: at pos 0 and
  // step 0.5, three outputs end at position 1.0 and need two samples. While that position is still
  // negative, `previous` serves and no input is needed.
  double last = pos + static_cast<double>(count - 1) * step;
  if (last < 0) return 0;
  return static_cast<std::size_t>(std::floor(last)) + 1;
}

void PlaybackResampler::produce(std::span<const float> input, std::size_t count, std::vector<float>& output) {
  const std::size_t n = input.size();
  for (std::size_t k = 0; k < count; ++k) {
    double x = pos + static_cast<double>(k) * step;
    double whole = std::floor(x);
    float a, b;
    // Here whole is -1: position -0.5 gives a weight of 0.5, halfway between `previous` and the
    // first new sample.
    if (whole < 0) {
      a = previous;
      b = n > 0 ? input[0] : previous;
    } else {
      auto i = std::min(static_cast<std::size_t>(whole), n - 1);
      a = input[i];
      b = i + 1 < n ? input[i + 1] : input[n - 1];
    }
    output.push_back(a + (b - a) * static_cast<float>(x - whole));
  }
  // Makes the position relative to the next block: three outputs at step 0.5 from two samples
  // leave 1.5 - 2 = -0.5. `previous` changes only now because the loop still reads the old one.
  pos += static_cast<double>(count) * step - static_cast<double>(n);
  if (n > 0) previous = input[n - 1];
}

CaptureProcessor::CaptureProcessor(StreamConfig config, std::shared_ptr<Shared> shared, PacketSender packets)
    : channels_(std::max(1u, config.channels)),
      rate_(config.rate),
      resampler_{static_cast<double>(config.rate) / kWireRate},
      shared_(std::move(shared)),
      packets_(std::move(packets)) {
  mono_.reserve(4096);
  pending_.reserve(48000);
}

void CaptureProcessor::process(std::span<const float> block) {
  mono_.clear();
  const float divisor = static_cast<float>(channels_);
  for (std::size_t i = 0; i < block.size(); i += channels_) {
    float sum = 0.0f;
    for (std::size_t j = i; j < std::min(i + channels_, block.size()); ++j) sum += block[j];
    mono_.push_back(sum / divisor);
  }
  double squares = 0.0;
  for (float x : mono_) squares += static_cast<double>(x) * x;
  double count = mono_.empty() ? 1.0 : static_cast<double>(mono_.size());
  // The level is taken before muting and the gate, so it keeps moving while muted.
  shared_->level.store(static_cast<float>(std::sqrt(squares / count)), std::memory_order_relaxed);

  if (rate_ == kWireRate) pending_.insert(pending_.end(), mono_.begin(), mono_.end());
  else resampler_.process(mono_, pending_);

  std::size_t taken = 0;
  while (pending_.size() - taken >= kFrameSamples) {
    send_frame(std::span(pending_).subspan(taken, kFrameSamples));
    taken += kFrameSamples;
  }
  // Erasing waits until the loop is done, since the frames are views into pending_. Fewer than
  // kFrameSamples samples stay for the next block.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
}

void CaptureProcessor::send_frame(std::span<const float> frame) {
  // Muted and quiet frames are dropped for good and take no sequence number.
  if (shared_->muted.load(std::memory_order_relaxed)) return;
  double squares = 0.0;
  for (float x : frame) squares += static_cast<double>(x) * x;
  if (std::sqrt(squares / static_cast<double>(kFrameSamples)) < kGateRms) return;
  std::array<std::uint8_t, kFrameSamples> mulaw;
  for (std::size_t i = 0; i < kFrameSamples; ++i) mulaw[i] = mulaw_encode(frame[i]);
  std::uint16_t seq = shared_->seq.fetch_add(1, std::memory_order_relaxed);
  packets_.send(encode_audio(seq, mulaw));
}

PlaybackMixer::PlaybackMixer(StreamConfig config, std::shared_ptr<Shared> shared)
    : channels_(std::max(1u, config.channels)),
      rate_(config.rate),
      resampler_{static_cast<double>(kWireRate) / std::max(1u, config.rate)},
      shared_(std::move(shared)) {
  mix_.reserve(8192);
  out_.reserve(8192);
}

namespace {

// Drops the `count` oldest samples of a queue that stayed longer than its speaker needs, blending the
// samples that follow the cut into those that were to be played, so that the cut does not click.
void cut_oldest(SampleRing& queue, std::size_t count) {
  // A cut that would empty the queue is refused, as nothing would be left to blend into. With
  // 1,000 samples and a count of 200, sample 200 becomes 96/97 of sample 0 plus 1/97 of itself,
  // and the weights shift until sample 296 is untouched.
  if (count == 0 || count >= queue.size()) return;
  const std::size_t fade = std::min<std::size_t>(96, queue.size() - count);
  for (std::size_t i = 0; i < fade; ++i) {
    float t = static_cast<float>(i + 1) / static_cast<float>(fade + 1);
    queue.set(count + i, queue[i] * (1.0f - t) + queue[count + i] * t);
  }
  for (std::size_t i = 0; i < count; ++i) queue.pop_front();
}

}  // namespace

void PlaybackMixer::fill(std::span<float> block) {
  const std::size_t frames = block.size() / channels_;
  const bool direct = rate_ == kWireRate;
  const std::size_t need = direct ? frames : resampler_.input_needed(frames);
  mix_.assign(need, 0.0f);

  // While deafened the queues are left alone and silence goes through the resampler, whose
  // position keeps advancing.
  if (!shared_->deafened.load(std::memory_order_relaxed)) {
    std::uint64_t dry = 0;
    std::chrono::steady_clock::time_point locked, unlocked;
    {
      std::lock_guard lock(shared_->speakers_mutex);
      locked = std::chrono::steady_clock::now();
      shared_->mixed += need;
      for (auto& [id, sender] : shared_->speakers) {
        if (!sender.playing) {
          if (sender.queue.size() < sender.jitter.start_samples()) continue;
          sender.playing = true;
          sender.jitter.restart_window();
        }
        SampleRing& queue = sender.queue;
        for (float& slot : mix_) {
          if (queue.empty()) {
            // The rest of the block gets nothing from this speaker, who must refill to
            // start_samples() before being heard again.
            sender.playing = false;
            sender.jitter.ran_dry();
            ++dry;
            break;
          }
          slot += queue.front() * sender.gain;
          queue.pop_front();
        }
        if (sender.playing) cut_oldest(queue, sender.jitter.after_block(queue.size(), need));
        sender.frames.trimmed(queue.size());
      }
      unlocked = std::chrono::steady_clock::now();
    }
    if (dry) underruns_.fetch_add(dry, std::memory_order_relaxed);
    auto held =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(unlocked - locked).count());
    // A separate load and store suffice because only the stream's thread writes this value.
    if (held > longest_lock_ns_.load(std::memory_order_relaxed))
      longest_lock_ns_.store(held, std::memory_order_relaxed);
  }

  const std::vector<float>* out = &mix_;
  if (!direct) {
    out_.clear();
    resampler_.produce(mix_, frames, out_);
    out = &out_;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    float v = i < out->size() ? std::clamp((*out)[i], -1.0f, 1.0f) : 0.0f;
    std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(i * channels_), channels_, v);
  }
  std::fill(block.begin() + static_cast<std::ptrdiff_t>(frames * channels_), block.end(), 0.0f);
}

}  // namespace ostrel::voice
