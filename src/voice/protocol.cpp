/*
 * Builds the datagrams the client sends, parses the ones it receives and converts samples to and
 * from µ-law. The encoders start from the type byte and append fields in wire order through the
 * put helpers. The readers check a datagram's length before touching its fields, and read_incoming
 * turns what is too short or of another type into Ignored rather than an error. Nothing here keeps
 * state, so the functions can be called from several threads at once.
 */
#include "voice/protocol.h"

#include "platform/text.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

namespace ostrel::voice {

namespace {

void put_u16(Datagram& d, std::uint16_t v) {
  d.push_back(static_cast<std::uint8_t>(v >> 8));
  d.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

void put_text(Datagram& d, std::string_view text) { d.insert(d.end(), text.begin(), text.end()); }

// Does not check bounds: the caller must know that at + 1 lies inside d. Bytes 0x01 0x2C read as
// 300.
std::uint16_t get_u16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

void put_f64(Datagram& d, double v) {
  auto bits = std::bit_cast<std::uint64_t>(v);
  for (int shift = 56; shift >= 0; shift -= 8) d.push_back(static_cast<std::uint8_t>(bits >> shift));
}

double get_f64(std::span<const std::uint8_t> d, std::size_t at) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 8; ++i) bits = (bits << 8) | d[at + i];
  return std::bit_cast<double>(bits);
}

std::string utf8_of(std::span<const std::uint8_t> bytes) {
  return text::repair_utf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace

// The cut counts bytes, so it can split a multi-byte character; read_fixed_text then shows U+FFFD
// for the broken tail.
std::string pad(std::string_view text, std::size_t n) {
  std::string out(text.substr(0, n));
  out.resize(n, '\0');
  return out;
}

std::string read_fixed_text(std::span<const std::uint8_t> field) {
  std::string text = utf8_of(field);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The key and secret take fixed widths, so the user id starts at byte 1 + 32 + 64 = 97; the two
// names after it vary in length and each end in a zero byte.
Datagram encode_hello(std::string_view api_key, std::string_view api_secret, std::string_view user_id,
                      std::string_view display_name) {
  Datagram d{kHello};
  put_text(d, pad(api_key, 32));
  put_text(d, pad(api_secret, 64));
  put_text(d, user_id);
  d.push_back(0);
  put_text(d, display_name);
  d.push_back(0);
  return d;
}

Datagram encode_join(std::string_view room_id, std::optional<std::uint16_t> max_users,
                     const std::optional<std::string>& password) {
  Datagram d{kJoinRoom};
  put_text(d, pad(room_id, 64));
  d.push_back(0x00);
  put_u16(d, max_users.value_or(kDefaultMaxUsers));
  d.push_back(0x02);
  d.push_back(0xFF);
  put_text(d, pad(password.value_or(""), 32));
  return d;
}

Datagram encode_leave() { return {kLeaveRoom}; }

Datagram encode_audio(std::uint16_t seq, std::span<const std::uint8_t, kFrameSamples> mulaw) {
  Datagram d{kAudio};
  d.reserve(kAudioDatagram);
  put_u16(d, seq);
  d.insert(d.end(), mulaw.begin(), mulaw.end());
  return d;
}

Datagram encode_mute_player(std::string_view user_id, bool mute) {
  // The length travels in one byte, so a longer id is cut to 255 bytes before its size is
  // narrowed.
  std::string_view id = user_id.substr(0, 255);
  Datagram d{kMutePlayer, static_cast<std::uint8_t>(id.size())};
  put_text(d, id);
  d.push_back(mute ? 0x01 : 0x00);
  return d;
}

Datagram encode_ping(double wall_ms) {
  Datagram d{kPing};
  put_f64(d, wall_ms);
  return d;
}

std::expected<std::string, std::string> read_auth_reply(std::span<const std::uint8_t> d) {
  // A datagram without a status byte is given 0xFE, which no case lists, so it ends in the default
  // text instead of reading past the end.
  switch (d.size() >= 2 ? d[1] : 0xFE) {
    case 0:
      if (d.size() >= 34) return read_fixed_text(d.subspan(2, 32));
      return std::unexpected("Kimlik doğrulama hatası");
    case 1: return std::unexpected("Geçersiz API anahtarı");
    case 2: return std::unexpected("Geçersiz API secret");
    case 4: return std::unexpected("Voice hizmeti pasif");
    case 5: return std::unexpected("Maksimum bağlantı sayısına ulaşıldı");
    default: return std::unexpected("Kimlik doğrulama hatası");
  }
}

// AudioIn.samples points into d, so the result must be used before the receive buffer is filled
// again. The speaker's name is a copy.
Incoming read_incoming(std::span<const std::uint8_t> d) {
  if (d.empty()) return Ignored{};
  switch (d[0]) {
    case kAudio: {
      if (d.size() < 4) return Ignored{};
      std::size_t len = d[3];
      // Equality passes: the name then fills the datagram and the samples are empty.
      if (d.size() < 4 + len) return Ignored{};
      return AudioIn{utf8_of(d.subspan(4, len)), d.subspan(4 + len), static_cast<std::uint16_t>(d[1] << 8 | d[2])};
    }
    case kRoomState:
      if (d.size() <= 70) return Ignored{};
      return RoomStateIn{read_fixed_text(d.subspan(1, 64)), get_u16(d, 66), get_u16(d, 68)};
    case kPong: {
      if (d.size() < 9) return Ignored{};
      double echoed = get_f64(d, 1);
      if (!std::isfinite(echoed)) return Ignored{};  // NaN or infinity must never reach an event
      return PongIn{echoed};
    }
    case kServerError: return ServerErrorIn{utf8_of(d.subspan(1))};
    default: return Ignored{};
  }
}

double wall_clock_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0.0 : static_cast<double>(ms);
}

// The wall clock may be set back between ping and pong; the negative difference then counts as 0.
double round_trip_ms(double now_ms, double echoed_ms) {
  double rtt = now_ms - echoed_ms;
  return rtt > 0 ? rtt : 0.0;
}

// Example: 0.5 gives m = 16384 and b = 16516, whose bit 14 is set, so e = 7 and t = 0; inverting
// 0x70 yields 0x8F.
std::uint8_t mulaw_encode(float sample) {
  float x = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
  auto m = static_cast<std::int32_t>(std::round(std::fabs(x) * 32768.0f));
  // The bias of 132 keeps bit 7 or a higher one set, so the search below finds the right segment
  // even at e = 0. Larger magnitudes saturate at 32767 to stay within 15 bits.
  std::int32_t b = m < 32635 ? m + 132 : 32767;
  int e = 7;
  while (e > 0 && !(b & (1 << (e + 7)))) --e;
  std::int32_t t = (b >> (e + 3)) & 0x0F;
  std::int32_t s = x < 0 ? 0x80 : 0;
  return static_cast<std::uint8_t>(~(s | (e << 4) | t) & 0xFF);
}

std::array<float, 256> mulaw_decode_table() {
  std::array<float, 256> table{};
  for (int i = 0; i < 256; ++i) {
    // Undoes the encoder's inversion. For 0x8F, v = 0x70, e = 7 and t = 132 << 7 = 16896, so the
    // value is 16764 / 32768, about 0.51. Both 0xFF and 0x7F decode to 0.
    int v = i ^ 0xFF;
    int e = (v >> 4) & 7;
    int t = (((v & 0x0F) * 8) + 132) << e;
    int value = v < 128 ? t - 132 : 132 - t;
    table[i] = static_cast<float>(value) / 32768.0f;
  }
  return table;
}

}  // namespace ostrel::voice
