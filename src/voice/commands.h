#pragma once
// The voice chat's rows of the command table: voice_connect, voice_join, voice_leave, voice_disconnect,
// voice_mute_player, voice_set_muted, voice_set_deafened, voice_set_volume, voice_set_devices and
// voice_devices.

#include "base/command.h"

#include <span>

namespace ostrel::voice {

std::span<const CommandRow> commands();

}  // namespace ostrel::voice
