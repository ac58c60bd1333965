#pragma once
// The voice session's rows of the command table: voice_connect, voice_join, voice_leave,
// voice_disconnect, voice_mute_player, voice_set_muted, voice_set_deafened, voice_set_volume,
// voice_set_devices.
//
// They work only with an audio engine installed (set_audio_starter): without one every voice_connect
// fails, so the application's table leaves them out until the engine lands; test equipment with its own
// audio back end adds them.

#include "lib/command.h"

#include <span>

namespace ostrel::voice {

std::span<const CommandRow> commands();

}  // namespace ostrel::voice
