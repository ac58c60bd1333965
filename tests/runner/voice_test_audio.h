#pragma once
// A stand-in audio engine for voice sessions in the headless runner: no sound card, a steady test tone.

#include <cmath>
#include <cstdint>
#include <numbers>

namespace ostrel::runner {

// Sample number `index` of the tone (counted from the start of the audio).
inline float tone_sample(std::uint64_t index) {
  return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(index) / 48000.0));
}

// Installs it as the voice sessions' audio engine. Every 20 ms it encodes one frame of a 440 Hz tone at
// half scale (unless muted), hands it to the session and plays 960 samples of each speaker's queue. A
// device name that begins with "missing" fails the start as an absent device would.
void install_voice_test_audio();

}  // namespace ostrel::runner
