/*
 * One background thread stands in for both capture and playback, sharing the session's state
 * through atomics and, for the speaker queues, a mutex. Starting it yields a stop function that
 * ends the loop and waits for it.
 */
#include "voice_test_audio.h"

#include "voice/shared.h"

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>

namespace ostrel::runner {

namespace {

using namespace ostrel::voice;

std::expected<AudioStop, std::string> start(std::shared_ptr<Shared> shared, PacketSender packets,
                                            std::optional<std::string> input, std::optional<std::string> output) {
  for (const auto& name : {input, output})
    if (name && name->starts_with("missing")) return std::unexpected("Ses aygıtı bulunamadı: " + *name);
  // A jthread can't be copied; holding it by shared_ptr keeps the stop closure copyable.
  auto thread = std::make_shared<std::jthread>([shared, packets](std::stop_token stop) {
    std::uint64_t sample_index = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      std::array<std::uint8_t, kFrameSamples> frame{};
      double energy = 0;
      for (auto& b : frame) {
        float x = tone_sample(sample_index++);
        energy += x * x;
        b = mulaw_encode(x);
      }
      // RMS of the frame, about 0.35 for this half-scale sine.
      shared->level.store(static_cast<float>(std::sqrt(energy / kFrameSamples)), std::memory_order_relaxed);
      // Muted frames take no sequence number, so numbering resumes without a gap.
      if (!shared->muted.load(std::memory_order_relaxed))
        packets.send(encode_audio(shared->seq.fetch_add(1, std::memory_order_relaxed), frame));
      {
        std::lock_guard lock(shared->speakers_mutex);
        for (auto& [id, sender] : shared->speakers) {
          sender.playing = true;
          // Clamped so a short queue, say 500 samples, just empties.
          auto n = std::min<std::size_t>(sender.queue.size(), kFrameSamples);
          sender.queue.erase(sender.queue.begin(), sender.queue.begin() + static_cast<std::ptrdiff_t>(n));
        }
      }
      // Advancing the deadline, not the current time, prevents drift; late frames catch up.
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  });
  return AudioStop([thread] {
    thread->request_stop();
    // A thread can't join itself, and a repeated stop finds nothing to join.
    if (thread->joinable() && thread->get_id() != std::this_thread::get_id()) thread->join();
  });
}

}  // namespace

void install_voice_test_audio() { set_audio_starter(start); }

}  // namespace ostrel::runner
