# Voice chat: the UDP voice protocol, the voice session with its tasks, and the audio engine over ALSA
# (or, for tests and benchmarks, over the paced host).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
ostrel_library(voice
  SOURCES voice/protocol.cpp voice/shared.cpp voice/events.cpp voice/session.cpp voice/audio_dsp.cpp
          voice/audio_engine.cpp voice/alsa_host.cpp voice/paced_host.cpp voice/commands.cpp
  DEPS ostrel::base PkgConfig::ALSA)
list(APPEND OSTREL_AREAS ostrel::voice)
