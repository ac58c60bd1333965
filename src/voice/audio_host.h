#pragma once
// The seam between the audio engine and an audio device library: the devices it offers, their default
// stream configurations, and streams of interleaved 32-bit float samples whose callbacks run on the
// library's own threads. AlsaHost serves the desktop; PacedHost serves tests and benchmarks.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::voice {

enum class Direction { Capture, Playback };

struct StreamConfig {
  unsigned channels = 0;
  unsigned rate = 0;
};

// Receives one block of captured interleaved samples.
using CaptureCallback = std::function<void(std::span<const float> block)>;
// Fills one block of interleaved samples to play.
using PlaybackCallback = std::function<void(std::span<float> block)>;
// Hears a stream error; the stream goes on.
using StreamErrorCallback = std::function<void(const std::string& text)>;

// A built stream; it runs from start() until it is destroyed, which stops its thread and closes the device.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // The library's text on failure.
  virtual std::expected<void, std::string> start() = 0;
};

// Every member may be called from any thread; the texts are the library's own.
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Names of the devices that support the direction, in the library's order; unreadable names are left out.
  virtual std::vector<std::string> devices(Direction direction) = 0;
  // The name of the default device of the direction; none when there is none or its name cannot be read.
  virtual std::optional<std::string> default_device(Direction direction) = 0;
  virtual std::expected<StreamConfig, std::string> default_config(const std::string& device, Direction direction) = 0;
  // Exactly one of the two callbacks is used, the one of the direction.
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> build_stream(
      const std::string& device, Direction direction, StreamConfig config, CaptureCallback capture,
      PlaybackCallback playback, StreamErrorCallback on_error) = 0;
};

}  // namespace ostrel::voice
