# Voice chat: the UDP voice protocol and the voice session with its tasks. The audio engine plugs in
# through set_audio_starter.
ostrel_library(voice
  SOURCES voice/protocol.cpp voice/shared.cpp voice/session.cpp voice/commands.cpp
  DEPS ostrel::command)
list(APPEND OSTREL_AREAS ostrel::voice)
