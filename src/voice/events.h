#pragma once
// The records voice chat hands the page: the payloads of its events and the device list, written with
// snake_case keys in the order of the members.

#include "base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::voice {

// "voice:state": whether a session is up and the room it is in; without a room the id is null and the
// counts 0.
struct VoiceStateEv {
  bool connected = false;
  bool in_room = false;
  std::optional<std::string> room_id;
  std::uint16_t user_count = 0;
  std::uint16_t max_users = 0;
};

// "voice:speaking": a speaker began or stopped speaking.
struct SpeakingEv {
  std::string user_id;
  bool speaking = false;
};

// "voice:level": the microphone's level of the last captured block.
struct LevelEv {
  float mic = 0;
};

// "voice:rtt": the round trip of the last ping, in milliseconds.
struct RttEv {
  double ms = 0;
};

// "voice:error": what the server or the audio start reported.
struct ErrorEv {
  std::string message;
};

// The answer of voice_devices: the names the audio host offers each way and its defaults.
struct Devices {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
};

json to_json(const VoiceStateEv& event);
json to_json(const SpeakingEv& event);
json to_json(const LevelEv& event);
json to_json(const RttEv& event);
json to_json(const ErrorEv& event);
json to_json(const Devices& devices);

}  // namespace ostrel::voice
