/*
 * Each record has one table that pairs a JSON key with a member, and its to_json overload hands
 * the record and that table to record::write. A new member stays out of the output until it is
 * added to its table, and renaming a key changes what the page receives.
 */
#include "voice/events.h"

#include "base/record.h"

#include <tuple>

namespace ostrel::voice {
namespace {

// A tuple, because the member pointers differ in type. It is built on the first call, which C++
// makes thread-safe for a local static, and later calls return the same object.
const auto& state_fields() {
  static const auto fields = std::tuple{
      record::required("connected", &VoiceStateEv::connected), record::required("in_room", &VoiceStateEv::in_room),
      record::required("room_id", &VoiceStateEv::room_id), record::required("user_count", &VoiceStateEv::user_count),
      record::required("max_users", &VoiceStateEv::max_users)};
  return fields;
}

const auto& speaking_fields() {
  static const auto fields = std::tuple{record::required("user_id", &SpeakingEv::user_id),
                                        record::required("speaking", &SpeakingEv::speaking)};
  return fields;
}

const auto& level_fields() {
  static const auto fields = std::tuple{record::required("mic", &LevelEv::mic)};
  return fields;
}

const auto& rtt_fields() {
  static const auto fields = std::tuple{record::required("ms", &RttEv::ms)};
  return fields;
}

const auto& error_fields() {
  static const auto fields = std::tuple{record::required("message", &ErrorEv::message)};
  return fields;
}

const auto& devices_fields() {
  // The keys differ from the camelCase used for command arguments: default_input here, not
  // defaultInput.
  static const auto fields =
      std::tuple{record::required("inputs", &Devices::inputs), record::required("outputs", &Devices::outputs),
                 record::required("default_input", &Devices::default_input),
                 record::required("default_output", &Devices::default_output)};
  return fields;
}

}  // namespace

// The overload is picked by the record's type, so a record and its table cannot be mismatched by a
// caller.
json to_json(const VoiceStateEv& event) { return record::write(event, state_fields()); }
json to_json(const SpeakingEv& event) { return record::write(event, speaking_fields()); }
json to_json(const LevelEv& event) { return record::write(event, level_fields()); }
json to_json(const RttEv& event) { return record::write(event, rtt_fields()); }
json to_json(const ErrorEv& event) { return record::write(event, error_fields()); }
json to_json(const Devices& devices) { return record::write(devices, devices_fields()); }

}  // namespace ostrel::voice
