#pragma once
// An audio host without a sound card that keeps time like one: each stream's thread hands over one block
// per block duration of the device's rate, so capture, playback and the queues between them run at the
// speed of real devices (alsa-lib's null device runs as fast as it is fed). Devices can be made to fail
// at each step of a start. For tests and benchmarks; the application uses it only under its test switch.

#include "voice/audio_host.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace ostrel::voice {

struct PacedDevice {
  enum class Fault { None, Config, Build, Start };
  std::string name;
  Direction direction = Direction::Capture;
  StreamConfig config{1, 48000};
  std::size_t block_frames = 480;
  Fault fault = Fault::None;
  std::string fault_text = "Device or resource busy";
  // Capture: the value of channel `channel` of frame `frame` (counted from the stream's start).
  std::function<float(std::uint64_t frame, unsigned channel)> source{};
  // Playback: sees every block as it is played, on the stream's thread.
  std::function<void(std::span<const float> block)> sink{};
};

class PacedHost final : public AudioHost {
 public:
  PacedHost(std::vector<PacedDevice> devices, std::optional<std::string> default_input,
            std::optional<std::string> default_output);
  std::vector<std::string> devices(Direction direction) override;
  std::optional<std::string> default_device(Direction direction) override;
  std::expected<StreamConfig, std::string> default_config(const std::string& device, Direction direction) override;
  std::expected<std::unique_ptr<AudioStream>, std::string> build_stream(const std::string& device, Direction direction,
                                                                        StreamConfig config, CaptureCallback capture,
                                                                        PlaybackCallback playback,
                                                                        StreamErrorCallback on_error) override;

  // Streams built and not yet destroyed.
  int open_streams() const { return open_->load(); }
  // The names of the devices of the streams built so far, in order.
  std::vector<std::string> opened() const;

 private:
  const PacedDevice* find(const std::string& name, Direction direction) const;
  std::vector<PacedDevice> devices_;
  std::optional<std::string> default_input_, default_output_;
  std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// Sample `index` of the test microphones' tone: 440 Hz at half scale, 48,000 samples a second.
float test_tone(std::uint64_t index);

// The devices of the command runner and of the application under its test switch: "Test mikrofonu"
// (default; mono, 48 kHz, the tone), "Test mikrofonu 44.1 kHz" (stereo), "Bozuk mikrofon" (fails to
// open); "Test hoparlörü" (default; stereo, 48 kHz), "Test hoparlörü 44.1 kHz", "Bozuk hoparlör" (fails
// to start).
std::shared_ptr<PacedHost> test_tone_host();

}  // namespace ostrel::voice
