#pragma once
// The voice session: the connected UDP socket, its three tasks (sender, receive, ticker), the room it is
// in, and the operations behind the voice commands.

#include "base/app.h"
#include "voice/events.h"
#include "voice/shared.h"
#include "voice/state.h"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::voice {

// A connected UDP socket, closed when the last holder lets go.
struct UdpSocket {
  explicit UdpSocket(int fd) : fd(fd) {}
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  // Sends one datagram; the operating system's text on failure.
  std::expected<void, std::string> send(const Datagram& d) const;
  int fd;
};

struct Session {
  std::shared_ptr<UdpSocket> socket;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<RoomWatch> watch;
  std::array<float, 256> decode{};
  // Guarded by VoiceState::session_mutex.
  std::optional<std::string> room;
  AudioStop audio_stop;
  std::vector<std::jthread> tasks;
};

struct ConnectArgs {
  std::string host;
  std::uint16_t port = 0;
  std::string api_key;
  std::string api_secret;
  std::string user_id;
  std::string display_name;
};

// Each answers as its command does; the texts are the user's. Safe from any thread.
std::expected<std::string, std::string> connect(App& app, VoiceState& state, const ConnectArgs& args);
std::expected<void, std::string> join(App& app, VoiceState& state, const std::string& room_id,
                                      const std::optional<std::string>& password,
                                      std::optional<std::uint16_t> max_users);
std::expected<void, std::string> leave(App& app, VoiceState& state);
void disconnect(App& app, VoiceState& state);
std::expected<void, std::string> mute_player(VoiceState& state, const std::string& user_id, bool mute);
void set_muted(VoiceState& state, bool muted);
void set_deafened(VoiceState& state, bool deafened);
void set_volume(VoiceState& state, const std::string& user_id, float volume);
std::expected<void, std::string> set_devices(VoiceState& state, std::optional<std::string> input,
                                             std::optional<std::string> output);

// What the receive task does with one datagram after the handshake (exposed for tests and fuzzing).
void receive_datagram(App& app, Session& session, std::span<const std::uint8_t> datagram);

using Clock = std::chrono::steady_clock;

// One tick of the speaker table at `now`: a speaker silent past the speaking pause is marked not speaking
// (its id is answered, for the event), and one not heard for kSpeakerForgotten is dropped.
std::vector<std::string> tick_speakers(Shared& shared, Clock::time_point now);

// The event payloads, with their keys in order.
json state_event(const std::optional<RoomWatch::Value>& room, bool connected = true);
json all_off_event();

}  // namespace ostrel::voice
