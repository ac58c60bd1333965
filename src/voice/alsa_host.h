#pragma once
// The audio devices of the desktop through alsa-lib: PCM devices from the name hints, "default" as the
// default device of each direction, and streams that run one thread each. alsa-lib's own error printing
// is silenced once the host exists; stream errors reach the stream's error callback instead.

#include "voice/audio_host.h"

namespace ostrel::voice {

class AlsaHost final : public AudioHost {
 public:
  AlsaHost();
  std::vector<std::string> devices(Direction direction) override;
  std::optional<std::string> default_device(Direction direction) override;
  std::expected<StreamConfig, std::string> default_config(const std::string& device, Direction direction) override;
  std::expected<std::unique_ptr<AudioStream>, std::string> build_stream(const std::string& device, Direction direction,
                                                                        StreamConfig config, CaptureCallback capture,
                                                                        PlaybackCallback playback,
                                                                        StreamErrorCallback on_error) override;
};

}  // namespace ostrel::voice
