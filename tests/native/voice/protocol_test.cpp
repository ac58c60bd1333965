// The voice datagrams byte by byte, and the µ-law coding.

#include "voice/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::voice {
namespace {

// Compares the voice encoders' output with exact byte strings, feeds hand-made datagrams to the
// readers at their length and value limits, and checks µ-law coding against a reference coder
// written out below. bytes_of turns an encoder's result into a string for comparison, and span_of
// hands a string to a reader as raw bytes. The tests share no state and need no order.
std::string bytes_of(const Datagram& d) { return {d.begin(), d.end()}; }
// The span borrows the string's memory, so a temporary passed here may be read only until the end
// of the full expression.
std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(VoiceDatagrams, HelloLayout) {
  // One value is longer than its field and one shorter: the key is cut to 32 bytes, the secret is
  // filled with zeros to 64.
  const std::string key40(40, 'k'), secret10 = "0123456789";
  Datagram d = encode_hello(key40, secret10, "user-7", "Ayşe");
  const std::string b = bytes_of(d);
  // 99 is the type byte, 32 of key, 64 of secret and two closing zeros; "Ayşe" takes 5 bytes
  // because ş is two in UTF-8.
  ASSERT_EQ(d.size(), 99u + 6 + 5);
  EXPECT_EQ(b[0], '\x01');
  EXPECT_EQ(b.substr(1, 32), std::string(32, 'k'));
  EXPECT_EQ(b.substr(33, 10), secret10);
  EXPECT_EQ(b.substr(43, 54), std::string(54, '\0'));
  // The literal is split because \x9f would otherwise take the following e as another hex digit.
  // The explicit length of 13 keeps the zeros inside it.
  EXPECT_EQ(b.substr(97), std::string("user-7\0Ay\xc5\x9f"
                                      "e\0",
                                      13));
  EXPECT_EQ(encode_hello("", "", "", "").size(), 99u);
}

TEST(VoiceDatagrams, JoinLayout) {
  // No maximum is sent as 16 (00 10), while an explicit 0 stays 0. 300 is 0x012C, so its high byte
  // goes first.
  struct Case {
    std::string room;
    std::optional<std::uint16_t> max;
    std::optional<std::string> password;
    std::string room_field, max_field, password_field;
  } cases[] = {
      {"oda", std::nullopt, std::nullopt, "oda" + std::string(61, '\0'), std::string("\x00\x10", 2),
       std::string(32, '\0')},
      {std::string(70, 'r'), 300, "gizli", std::string(64, 'r'), std::string("\x01\x2c", 2),
       "gizli" + std::string(27, '\0')},
      {"x", 0, std::string(40, 'p'), "x" + std::string(63, '\0'), std::string("\x00\x00", 2), std::string(32, 'p')},
  };
  for (const auto& c : cases) {
    std::string b = bytes_of(encode_join(c.room, c.max, c.password));
    ASSERT_EQ(b.size(), 102u);
    EXPECT_EQ(b[0], '\x03');
    EXPECT_EQ(b.substr(1, 64), c.room_field);
    // This byte stays zero even for the 70-character room, whose name stops at 64 bytes.
    EXPECT_EQ(b.substr(65, 1), std::string(1, '\0'));
    EXPECT_EQ(b.substr(66, 2), c.max_field);
    EXPECT_EQ(b.substr(68, 2), "\x02\xff");
    EXPECT_EQ(b.substr(70), c.password_field);
  }
}

TEST(VoiceDatagrams, FixedLayouts) {
  EXPECT_EQ(bytes_of(encode_leave()), "\x04");

  std::array<std::uint8_t, kFrameSamples> frame{};
  // The values run 0 to 255 and repeat, so samples shifted by a byte would not compare equal.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
  Datagram audio = encode_audio(0xBEEF, frame);
  ASSERT_EQ(audio.size(), 963u);
  EXPECT_EQ(bytes_of(audio).substr(0, 3), "\x05\xbe\xef");
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), audio.begin() + 3));

  // The length is one byte, so an id of 300 is cut to 255, giving 1 + 1 + 255 + 1 = 258 bytes.
  std::string long_id(300, 'u');
  std::string mute = bytes_of(encode_mute_player(long_id, true));
  ASSERT_EQ(mute.size(), 258u);
  EXPECT_EQ(mute.substr(0, 2), "\x08\xff");
  EXPECT_EQ(mute.substr(2, 255), std::string(255, 'u'));
  EXPECT_EQ(mute.back(), '\x01');
  EXPECT_EQ(bytes_of(encode_mute_player("ab", false)), std::string("\x08\x02"
                                                                   "ab\x00",
                                                                   5));

  // 1.5 is 0x3FF8000000000000 in binary64.
  EXPECT_EQ(bytes_of(encode_ping(1.5)), std::string("\x0b\x3f\xf8\x00\x00\x00\x00\x00\x00", 9));
}

TEST(VoiceDatagrams, FixedTextFields) {
  EXPECT_EQ(pad("ağ", 2), "a\xc4");  // cut on bytes, even inside a character
  EXPECT_EQ(pad("", 3), std::string(3, '\0'));
  // Only the zeros at the end are padding: one between characters stays in the text. A character
  // cut in half by its field reads as U+FFFD.
  struct Case {
    std::string field, text;
  } cases[] = {
      {"abc" + std::string(61, '\0'), "abc"},
      {std::string("a\0b\0\0", 5), std::string("a\0b", 3)},
      {"a\xc4", "a\xef\xbf\xbd"},
      {std::string(4, '\0'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read_fixed_text(span_of(c.field)), c.text);
}

TEST(VoiceDatagrams, AuthReplies) {
  const std::string id = "client-42" + std::string(23, '\0');
  // A successful reply needs the whole 32-byte id field after its two leading bytes; one byte less
  // is an error, and extra bytes are ignored. An unknown status gets the same text as status 3.
  struct Case {
    std::string reply;
    std::expected<std::string, std::string> answer;
  } cases[] = {
      {std::string("\x02\x00", 2) + id, "client-42"},
      {std::string("\x02\x00", 2) + id + "trailing", "client-42"},
      {std::string("\x02\x00", 2) + id.substr(0, 31), std::unexpected("Kimlik doğrulama hatası")},
      {std::string("\x02\x01", 2), std::unexpected("Geçersiz API anahtarı")},
      {std::string("\x02\x02", 2), std::unexpected("Geçersiz API secret")},
      {std::string("\x02\x03", 2), std::unexpected("Kimlik doğrulama hatası")},
      {std::string("\x02\x04", 2), std::unexpected("Voice hizmeti pasif")},
      {std::string("\x02\x05", 2), std::unexpected("Maksimum bağlantı sayısına ulaşıldı")},
      {std::string("\x02\xff", 2), std::unexpected("Kimlik doğrulama hatası")},
  };
  for (const auto& c : cases) EXPECT_EQ(read_auth_reply(span_of(c.reply)), c.answer) << c.reply.size();
}

// Eight bytes of a double as a ping carries them, with the type byte dropped so that a pong's can
// be put in front.
std::string f64(double v) {
  Datagram d = encode_ping(v);
  return bytes_of(d).substr(1);
}

TEST(VoiceDatagrams, IncomingBoundaries) {
  std::string state70 =
      "\x0a"
      "abc" +
      std::string(66, '\0');
  std::string state71 = state70 + '\x7f';
  // Bytes 65 and 70 are nonzero here, yet the values read below do not show them. The counts are
  // 00 03 and 01 00, which in the wrong byte order would read as 768 and 1 instead of 3 and 256.
  state71[65] = '\x55';
  state71[66] = '\x00';
  state71[67] = '\x03';
  state71[68] = '\x01';
  state71[69] = '\x00';
  // Kind 0 is a datagram that is not accepted. The client-only case has a join's full 102 bytes,
  // so its type and not its length is what gets it refused.
  struct Case {
    const char* what;
    std::string datagram;
    std::size_t kind;  // index in Incoming
  } cases[] = {
      {"empty", "", 0},
      {"audio of 3 bytes", std::string("\x05\x00\x01", 3), 0},
      {"audio shorter than its id",
       std::string("\x05\x00\x01\x03"
                   "ab",
                   6),
       0},
      {"audio of exactly 4 + L",
       std::string("\x05\x00\x01\x03"
                   "abc",
                   7),
       1},
      {"audio with an empty id", std::string("\x05\x00\x01\x00", 4), 1},
      {"room state of 70 bytes", state70, 0},
      {"room state of 71 bytes", state71, 2},
      {"pong of 8 bytes", "\x0c" + f64(1).substr(0, 7), 0},
      {"pong of 9 bytes", "\x0c" + f64(1), 3},
      {"pong with NaN", "\x0c" + f64(std::numeric_limits<double>::quiet_NaN()), 0},
      {"pong with infinity", "\x0c" + f64(-std::numeric_limits<double>::infinity()), 0},
      {"server error without text", "\xff", 4},
      {"late auth reply", std::string("\x02\x00", 2) + std::string(32, 'x'), 0},
      {"unknown type", "\x09zzzz", 0},
      {"client-only type", std::string(102, '\x03'), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(read_incoming(span_of(c.datagram)).index(), c.kind) << c.what;

  auto state = std::get<RoomStateIn>(read_incoming(span_of(state71)));
  EXPECT_EQ(state.room_id, "abc");
  EXPECT_EQ(state.user_count, 3);
  EXPECT_EQ(state.max_users, 256);

  // The id's length counts raw bytes: ff and a are 2, though the decoded speaker is 4 bytes long.
  // The samples must therefore start at byte 6, whatever the text grew to.
  std::string audio = std::string(
                          "\x05\x00\x01\x02"
                          "\xff"
                          "a",
                          6) +
                      "\x01\x02\x03";
  auto in = std::get<AudioIn>(read_incoming(span_of(audio)));
  EXPECT_EQ(in.speaker,
            "\xef\xbf\xbd"
            "a");
  EXPECT_EQ(std::vector<std::uint8_t>(in.samples.begin(), in.samples.end()), (std::vector<std::uint8_t>{1, 2, 3}));

  EXPECT_EQ(std::get<PongIn>(read_incoming(span_of("\x0c" + f64(1234.5) + "extra"))).echoed, 1234.5);
  EXPECT_EQ(std::get<ServerErrorIn>(read_incoming(span_of("\xff"
                                                          "Oda \xfe dolu")))
                .message,
            "Oda \xef\xbf\xbd dolu");
}

TEST(VoiceDatagrams, RoundTripTimeNeverNegative) {
  EXPECT_EQ(round_trip_ms(1000, 990), 10);
  // An echo later than the present, as after the clock was set back, gives 0 and not -500.
  EXPECT_EQ(round_trip_ms(1000, 1500), 0);
  const double now = wall_clock_ms();
  EXPECT_GT(now, 1.6e12);
  EXPECT_EQ(now, std::floor(now));
}

// The classic G.711 reference coder for 16-bit samples (bias 0x84, clip 32635).
std::uint8_t reference_encode(int pcm) {
  int sign = pcm < 0 ? 0x80 : 0;
  // Clipping before the bias keeps the sum at 32767 or less, within the 15 bits searched below.
  int magnitude = std::min(std::abs(pcm), 32635) + 0x84;
  int exponent = 7;
  // Finds the highest set bit, from bit 14 down; the bias ensures one at bit 7 or above. For 1000
  // the sum is 1132, whose top bit is 10: exponent 3, mantissa 1, and after the complement the
  // byte 0xCE.
  for (int mask = 0x4000; !(magnitude & mask) && exponent > 0; mask >>= 1) --exponent;
  int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

float reference_decode(std::uint8_t u) {
  u = static_cast<std::uint8_t>(~u);
  // Undoes the coder's steps: 0xCE complements to 0x31, so 8 + 132 = 140, shifted by 3 is 1120,
  // less the bias is 988, the level that stands for 1000.
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<float>((u & 0x80) ? (0x84 - t) : (t - 0x84)) / 32768.0f;
}

TEST(MuLaw, EncodesEverySixteenBitSampleLikeTheReference) {
  // Dividing a 16-bit integer by 32768 is exact in a float, so a mismatch comes from the coding
  // and not from the test's input.
  for (int pcm = -32768; pcm <= 32767; ++pcm)
    ASSERT_EQ(mulaw_encode(static_cast<float>(pcm) / 32768.0f), reference_encode(pcm)) << pcm;
}

TEST(MuLaw, EdgeSamples) {
  const float inf = std::numeric_limits<float>::infinity();
  // Values beyond full scale, infinities included, take the outermost byte of their sign, and NaN
  // becomes silence. 0.00001 is about a third of a 16-bit step, so it rounds to zero.
  struct Case {
    float x;
    std::uint8_t byte;
  } cases[] = {
      {0.0f, 0xFF},
      {-0.0f, 0xFF},
      {0.00001f, 0xFF},
      {1.0f, 0x80},
      {1.5f, 0x80},
      {inf, 0x80},
      {-1.0f, 0x00},
      {-7.0f, 0x00},
      {-inf, 0x00},
      {std::numeric_limits<float>::quiet_NaN(), 0xFF},
      // Halves round away from zero: 3.5 becomes 4, which moves to the next step.
      {3.5f / 32768.0f, 0xFE},
      {-3.5f / 32768.0f, 0x7E},
      {3.4f / 32768.0f, 0xFF},
  };
  for (const auto& c : cases) EXPECT_EQ(mulaw_encode(c.x), c.byte) << c.x;
}

TEST(MuLaw, DecodeTable) {
  auto table = mulaw_decode_table();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], reference_decode(static_cast<std::uint8_t>(i))) << i;
  // Both signs have a zero, so two bytes decode to silence. The loudest level is 32124 and not
  // 32767, so a full-scale sample comes back as about 0.98.
  EXPECT_EQ(table[0xFF], 0.0f);
  EXPECT_EQ(table[0x7F], 0.0f);
  EXPECT_EQ(table[0x00], -32124.0f / 32768.0f);
  EXPECT_EQ(table[0x80], 32124.0f / 32768.0f);
}

}  // namespace
}  // namespace ostrel::voice
