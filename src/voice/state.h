#pragma once
// The voice chat: at most one session, and the chosen audio devices. Guarded by `mutex`.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::voice {

struct Session;

struct VoiceState {
  std::mutex mutex;
  std::shared_ptr<Session> session;
  std::optional<std::string> input_device;
  std::optional<std::string> output_device;
};

}  // namespace ostrel::voice
