#pragma once
// The datagrams of the UDP voice protocol, byte by byte, and the G.711 µ-law coding of their audio.
// Every multi-byte integer is big-endian; fixed-width text fields are cut or zero-filled on bytes.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::voice {

using Datagram = std::vector<std::uint8_t>;

constexpr std::uint8_t kHello = 0x01, kAuthReply = 0x02, kJoinRoom = 0x03, kLeaveRoom = 0x04, kAudio = 0x05,
                       kMutePlayer = 0x08, kRoomState = 0x0A, kPing = 0x0B, kPong = 0x0C, kServerError = 0xFF;
constexpr std::size_t kFrameSamples = 960;  // 20 ms at 48,000 Hz
constexpr std::size_t kAudioDatagram = 3 + kFrameSamples;
constexpr std::uint16_t kDefaultMaxUsers = 16;

// The text's bytes cut to n, or zero-filled up to n.
std::string pad(std::string_view text, std::size_t n);
// A fixed-width field as text: invalid UTF-8 replaced by U+FFFD, trailing U+0000 removed.
std::string read_fixed_text(std::span<const std::uint8_t> field);

Datagram encode_hello(std::string_view api_key, std::string_view api_secret, std::string_view user_id,
                      std::string_view display_name);
Datagram encode_join(std::string_view room_id, std::optional<std::uint16_t> max_users,
                     const std::optional<std::string>& password);
Datagram encode_leave();
Datagram encode_audio(std::uint16_t seq, std::span<const std::uint8_t, kFrameSamples> mulaw);
Datagram encode_mute_player(std::string_view user_id, bool mute);
Datagram encode_ping(double wall_ms);

// The answer to a hello (a datagram of at least 2 bytes whose type is 0x02): the client identifier, or
// the user's text for the status.
std::expected<std::string, std::string> read_auth_reply(std::span<const std::uint8_t> datagram);

// What the client takes from a datagram after the handshake; anything else reads as Ignored.
struct Ignored {};
struct AudioIn {
  std::string speaker;
  std::span<const std::uint8_t> samples;  // µ-law bytes, possibly none
  std::uint16_t seq = 0;                  // the speaker's sequence number, as the server relays it
};
struct RoomStateIn {
  std::string room_id;
  std::uint16_t user_count = 0;
  std::uint16_t max_users = 0;
};
struct PongIn {
  double echoed = 0;  // always finite
};
struct ServerErrorIn {
  std::string message;
};
using Incoming = std::variant<Ignored, AudioIn, RoomStateIn, PongIn, ServerErrorIn>;
Incoming read_incoming(std::span<const std::uint8_t> datagram);

// Whole milliseconds since 1970 by the wall clock; 0 before that date.
double wall_clock_ms();
// The round-trip time of a pong: now minus the echoed value, never below 0.
double round_trip_ms(double now_ms, double echoed_ms);

// G.711 µ-law of one sample (nominal range -1 to 1; out-of-range values are clamped, NaN counts as 0).
std::uint8_t mulaw_encode(float sample);
// The 256 decoded values, one per µ-law byte.
std::array<float, 256> mulaw_decode_table();

}  // namespace ostrel::voice
