#pragma once
// The voice chat: at most one session, and the chosen audio devices.
//
// `session_mutex` guards `session` and the session's `room`, `audio_stop` and `tasks`; it is held only
// briefly, never across network waits or an audio start. `device_mutex` guards the device choice, which
// outlives sessions. `connect_mutex` serialises voice_connect and the audio restarts of
// voice_set_devices, which may take seconds; the commands of the main thread never take it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::voice {

struct Session;

struct VoiceState {
  std::mutex connect_mutex;
  std::mutex session_mutex;
  std::shared_ptr<Session> session;
  std::mutex device_mutex;
  std::optional<std::string> input_device;
  std::optional<std::string> output_device;
};

}  // namespace ostrel::voice
