#pragma once
// The audio engine of voice sessions: on a thread of its own ("voice-audio") it owns a capture and a
// playback stream of an AudioHost, whose callbacks run the CaptureProcessor and the PlaybackMixer; and the
// device list offered to the user.

#include "base/command.h"
#include "voice/audio_host.h"
#include "voice/events.h"
#include "voice/shared.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::voice {

// The host that sessions and voice_devices use from now on; by default the ALSA host.
void set_audio_host(std::shared_ptr<AudioHost> host);
std::shared_ptr<AudioHost> audio_host();

// The devices the host offers, as voice_devices answers them.
json list_devices(AudioHost& host);

// Chooses the devices (the first whose name equals the given one exactly, else the default), builds and
// starts both streams on the "voice-audio" thread and answers within `wait` how to stop it, or the
// user's text. Calling the answer ends the thread after it has closed both streams (and waits for that);
// dropping every copy without calling it ends the thread as well.
std::expected<AudioStop, std::string> start_engine(std::shared_ptr<AudioHost> host, std::shared_ptr<Shared> shared,
                                                   PacketSender packets, std::optional<std::string> input,
                                                   std::optional<std::string> output,
                                                   std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace ostrel::voice
