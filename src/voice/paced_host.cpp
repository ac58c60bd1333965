/*
 * Simulates audio devices without hardware: each started stream runs a thread that calls its
 * callback once per block and sleeps until that block would have been played or recorded. Capture
 * blocks are filled from the device's source function, and playback blocks go to its sink if it
 * has one. The host answers from a fixed device list in which a device can be set to fail at its
 * configuration, build or start. It also records which devices were built and shares a count of
 * living streams with them.
 */
#include "voice/paced_host.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <numbers>
#include <thread>

namespace ostrel::voice {

namespace {

using Clock = std::chrono::steady_clock;

class PacedStream final : public AudioStream {
 public:
  PacedStream(const PacedDevice& device, StreamConfig config, CaptureCallback capture, PlaybackCallback playback,
              std::shared_ptr<std::atomic<int>> open)
      : device_(device),
        config_(config),
        capture_(std::move(capture)),
        playback_(std::move(playback)),
        open_(std::move(open)) {
    // Counted from construction, so a stream that was built but never started is included. The
    // counter is shared, so a stream may outlive its host.
    ++*open_;
  }
  ~PacedStream() override {
    // The stop request also wakes the timed wait in run(), so the join need not sit out the block.
    // A stream that never started has no thread, and joining that would throw. The count drops
    // after the join, when no callback can run any more.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    --*open_;
  }

  std::expected<void, std::string> start() override {
    if (device_.fault == PacedDevice::Fault::Start) return std::unexpected(device_.fault_text);
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    return {};
  }

 private:
  void run(std::stop_token stop) {
    std::vector<float> block(device_.block_frames * config_.channels);
    std::mutex m;
    std::condition_variable_any cv;
    const auto begin = Clock::now();
    std::uint64_t frames_done = 0;
    while (!stop.stop_requested()) {
      if (device_.direction == Direction::Capture) {
        for (std::size_t f = 0; f < device_.block_frames; ++f)
          for (unsigned c = 0; c < config_.channels; ++c)
            block[f * config_.channels + c] = device_.source ? device_.source(frames_done + f, c) : 0.0f;
        capture_(block);
      } else {
        // The block still holds the previous round's samples, so the callback must write every one
        // of them.
        playback_(block);
        if (device_.sink) device_.sink(block);
      }
      // Advanced before the due time is computed, so the wait ends when this block's time is over:
      // with 441 frames at 44,100 Hz, the third block is due at 1,323 / 44,100 s = 30 ms. If the
      // callbacks fall behind, the due time has already passed and the next block follows at once.
      frames_done += device_.block_frames;
      // Time is kept from the stream's start, so the pace does not drift with the callbacks' cost.
      auto due = begin + std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(frames_done) * 1e9 /
                                                                            static_cast<double>(config_.rate)));
      std::unique_lock lock(m);
      // Nothing notifies this variable and the condition is always false, so the wait ends at the
      // due time or on a stop request.
      cv.wait_until(lock, stop, due, [] { return false; });
    }
  }

  PacedDevice device_;
  StreamConfig config_;
  CaptureCallback capture_;
  PlaybackCallback playback_;
  std::shared_ptr<std::atomic<int>> open_;
  std::jthread thread_;
};

}  // namespace

PacedHost::PacedHost(std::vector<PacedDevice> devices, std::optional<std::string> default_input,
                     std::optional<std::string> default_output)
    : devices_(std::move(devices)),
      default_input_(std::move(default_input)),
      default_output_(std::move(default_output)) {}

// Name and direction must both match, so a microphone and a speaker may share a name. The first
// match wins.
const PacedDevice* PacedHost::find(const std::string& name, Direction direction) const {
  for (const auto& d : devices_)
    if (d.name == name && d.direction == direction) return &d;
  return nullptr;
}

std::vector<std::string> PacedHost::devices(Direction direction) {
  std::vector<std::string> names;
  for (const auto& d : devices_)
    if (d.direction == direction) names.push_back(d.name);
  return names;
}

// The default names are returned as given and are not checked against the list.
std::optional<std::string> PacedHost::default_device(Direction direction) {
  return direction == Direction::Capture ? default_input_ : default_output_;
}

std::expected<StreamConfig, std::string> PacedHost::default_config(const std::string& device, Direction direction) {
  const PacedDevice* d = find(device, direction);
  if (!d) return std::unexpected("No such device");
  if (d->fault == PacedDevice::Fault::Config) return std::unexpected(d->fault_text);
  return d->config;
}

std::expected<std::unique_ptr<AudioStream>, std::string> PacedHost::build_stream(
    const std::string& device, Direction direction, StreamConfig config, CaptureCallback capture,
    PlaybackCallback playback, StreamErrorCallback) {
  const PacedDevice* d = find(device, direction);
  if (!d) return std::unexpected("No such device");
  if (d->fault == PacedDevice::Fault::Build) return std::unexpected(d->fault_text);
  {
    std::lock_guard lock(mutex_);
    // Recorded after the fault check, so a device that fails to build is not listed, while one
    // that fails at start is. The lock is needed because builds may come from several threads.
    opened_.push_back(device);
  }
  return std::make_unique<PacedStream>(*d, config, std::move(capture), std::move(playback), open_);
}

std::vector<std::string> PacedHost::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// A 440 Hz sine of amplitude 0.5 at 48,000 Hz. Index 300 lies 2.75 periods in and gives -0.5. Its
// RMS of about 0.354 is far above kGateRms, so the silence gate lets it through.
float test_tone(std::uint64_t index) {
  return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(index) / 48000.0));
}

std::shared_ptr<PacedHost> test_tone_host() {
  auto tone = [](std::uint64_t frame, unsigned) { return test_tone(frame); };
  auto tone_44k = [](std::uint64_t frame, unsigned) {
    // Divides by this device's own rate, so the pitch stays 440 Hz and can be compared with
    // test_tone after resampling.
    return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(frame) / 44100.0));
  };
  // The 44.1 kHz devices make the engine resample, with blocks of 441 frames or 10 ms. The two
  // faulty ones fail at different steps: the microphone when it is built, the speaker only when it
  // is started, after both streams exist.
  std::vector<PacedDevice> devices{
      {.name = "Test mikrofonu", .direction = Direction::Capture, .config = {1, 48000}, .source = tone},
      {.name = "Test mikrofonu 44.1 kHz",
       .direction = Direction::Capture,
       .config = {2, 44100},
       .block_frames = 441,
       .source = tone_44k},
      {.name = "Bozuk mikrofon", .direction = Direction::Capture, .fault = PacedDevice::Fault::Build},
      {.name = "Test hoparlörü", .direction = Direction::Playback, .config = {2, 48000}},
      {.name = "Test hoparlörü 44.1 kHz", .direction = Direction::Playback, .config = {2, 44100}, .block_frames = 441},
      {.name = "Bozuk hoparlör", .direction = Direction::Playback, .fault = PacedDevice::Fault::Start},
  };
  return std::make_shared<PacedHost>(std::move(devices), "Test mikrofonu", "Test hoparlörü");
}

}  // namespace ostrel::voice
