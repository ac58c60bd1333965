// Voice sessions through the command runner against the stand-in's voice server.

#include "voice/protocol.h"
#include "voice/voice_processes.h"
#include "voice/paced_host.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ostrel::voice {
namespace {

using namespace voice_testing;
using namespace std::chrono_literals;

constexpr const char* kKey = "voice-api-key";
constexpr const char* kSecret = "voice-api-secret";

std::string hex(const Datagram& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

class VoiceRunnerTest : public ::testing::Test {
 protected:
  StandIn stand_in;
  void SetUp() override { stand_in.control("DELETE", "/__control/voice"); }

  json connect_args(const std::string& user, const std::string& key = kKey) {
    return {{"host", "127.0.0.1"}, {"port", stand_in.voice_port()}, {"apiKey", key}, {"apiSecret", kSecret},
            {"userId", user},      {"displayName", "Ad " + user}};
  }
  std::vector<json> received_of_type(int type) {
    std::vector<json> out;
    for (auto& d : stand_in.voice_received())
      if (d["type"] == type) out.push_back(d);
    return out;
  }
};

// The answer without its id and command, for comparisons.
json outcome(json answer) {
  json out = json::object();
  out["ok"] = answer["ok"];
  if (answer["ok"] == true) out["value"] = answer["value"];
  else out["error"] = answer["error"];
  return out;
}
json value_of(const json& v) { return {{"ok", true}, {"value", v}}; }
json error_of(const std::string& text) { return {{"ok", false}, {"error", text}}; }

json state(bool connected, bool in_room, json room, int users, int max) {
  return {{"connected", connected}, {"in_room", in_room}, {"room_id", room}, {"user_count", users}, {"max_users", max}};
}

TEST_F(VoiceRunnerTest, ASilentServerGetsThreeHellosThreeSecondsApart) {
  stand_in.control("POST", "/__control/voice", {{"silent", true}});
  Runner runner;
  EXPECT_EQ(outcome(runner.call("voice_connect", connect_args("alice"))),
            error_of("Ses sunucusuna ulaşılamadı (UDP portu kapalı olabilir)"));
  auto hellos = received_of_type(1);
  ASSERT_EQ(hellos.size(), 3u);
  for (const auto& h : hellos) EXPECT_EQ(h["hex"], hex(encode_hello(kKey, kSecret, "alice", "Ad alice")));
  // The gaps are the server's times of arrival: a busy machine moves each by as long as the server's own
  // loop waited to read it (107 ms once), and the client's wait of three seconds by as long as it waited to
  // run. The bounds tell three seconds from a resend at once or one left out, not the client's precision.
  for (std::size_t i = 1; i < hellos.size(); ++i) {
    auto gap = hellos[i]["at"].get<std::int64_t>() - hellos[i - 1]["at"].get<std::int64_t>();
    EXPECT_GE(gap, 2500);
    EXPECT_LE(gap, 5500);
  }
  EXPECT_TRUE(runner.events("voice:state").empty());
}

TEST_F(VoiceRunnerTest, EveryAuthStatusAnswersItsTextAfterOneHello) {
  struct Case {
    json settings;
    std::string key;
    std::string text;
  } cases[] = {
      {json::object(), "wrong-key", "Geçersiz API anahtarı"},
      {{{"authStatus", 2}}, kKey, "Geçersiz API secret"},
      {{{"authStatus", 3}}, kKey, "Kimlik doğrulama hatası"},
      {{{"authStatus", 4}}, kKey, "Voice hizmeti pasif"},
      {{{"authStatus", 5}}, kKey, "Maksimum bağlantı sayısına ulaşıldı"},
      {{{"authReplyLength", 33}}, kKey, "Kimlik doğrulama hatası"},
  };
  Runner runner;
  for (const auto& c : cases) {
    stand_in.control("DELETE", "/__control/voice");
    if (!c.settings.empty()) stand_in.control("POST", "/__control/voice", c.settings);
    EXPECT_EQ(outcome(runner.call("voice_connect", connect_args("bob", c.key))), error_of(c.text)) << c.settings.dump();
    EXPECT_EQ(received_of_type(1).size(), 1u) << c.text;
  }
  EXPECT_EQ(outcome(runner.call("voice_join", {{"roomId", "oda"}})), error_of("Bağlı değil"));
}

TEST_F(VoiceRunnerTest, WithoutASessionCommandsAnswerAsTheySay) {
  Runner runner;
  const json not_connected = error_of("Bağlı değil");
  EXPECT_EQ(outcome(runner.call("voice_join", {{"roomId", "oda"}, {"password", nullptr}, {"maxUsers", nullptr}})),
            not_connected);
  EXPECT_EQ(outcome(runner.call("voice_leave")), not_connected);
  EXPECT_EQ(outcome(runner.call("voice_mute_player", {{"userId", "x"}, {"mute", true}})), not_connected);
  for (auto [cmd, args] : {std::pair{"voice_set_muted", json{{"muted", true}}},
                           {"voice_set_deafened", json{{"deafened", true}}},
                           {"voice_set_volume", json{{"userId", "x"}, {"volume", 1.5}}},
                           {"voice_disconnect", json::object()}})
    EXPECT_EQ(outcome(runner.call(cmd, args)), value_of(nullptr)) << cmd;
  // Without a session nothing runs in the background: a command's own events are printed before its
  // answer on the runner's one output, so by now every event these commands made is here.
  EXPECT_TRUE(runner.events().empty());
}

// The µ-law bytes that the test audio engine sends in frame n.
std::vector<std::uint8_t> tone_frame(std::uint64_t n) {
  std::vector<std::uint8_t> out;
  for (std::uint64_t i = 0; i < kFrameSamples; ++i) out.push_back(mulaw_encode(test_tone(n * kFrameSamples + i)));
  return out;
}

std::vector<std::uint8_t> from_hex(const std::string& h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

TEST_F(VoiceRunnerTest, TwoClientsInOneRoomHearEachOther) {
  Runner alice, bob;
  auto a_id = alice.call("voice_connect", connect_args("alice"));
  ASSERT_EQ(a_id["ok"], true) << a_id.dump();
  auto b_id = bob.call("voice_connect", connect_args("bob"));
  ASSERT_EQ(b_id["ok"], true) << b_id.dump();
  EXPECT_TRUE(a_id["value"].get<std::string>().starts_with("client-"));
  auto first = alice.events("voice:state");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].payload, state(true, false, nullptr, 0, 0));
  EXPECT_EQ(first[0].payload.dump(), state(true, false, nullptr, 0, 0).dump()) << "keys out of order";

  // Both microphones are live before anyone is in a room (what they make then is checked further on).
  auto mic_on = [](const json& p) { return p["mic"].get<double>() > 0; };
  ASSERT_TRUE(alice.wait_event("voice:level", 0, mic_on));
  ASSERT_TRUE(bob.wait_event("voice:level", 0, mic_on));

  EXPECT_EQ(outcome(bob.call("voice_join", {{"roomId", "oda"}, {"password", "gizli"}, {"maxUsers", nullptr}})),
            value_of(nullptr));
  auto joins = received_of_type(3);
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0]["hex"], hex(encode_join("oda", std::nullopt, std::string("gizli"))));

  auto mark = alice.mark();
  EXPECT_EQ(outcome(alice.call("voice_join", {{"roomId", "oda"}, {"password", "yanlış"}}, 10s)),
            error_of("Odaya katılınamadı (şifre yanlış olabilir)"));
  EXPECT_EQ(outcome(alice.call("voice_join", {{"roomId", "oda"}, {"password", "gizli"}, {"maxUsers", 4}})),
            value_of(nullptr));
  auto in_room = alice.wait_event("voice:state", mark, [](const json& p) { return p["in_room"] == true; });
  ASSERT_TRUE(in_room);
  EXPECT_EQ(in_room->payload, state(true, true, "oda", 2, 16));

  // Each hears the other.
  auto bob_speaks = alice.wait_event("voice:speaking", mark, [](const json& p) { return p["user_id"] == "bob"; });
  ASSERT_TRUE(bob_speaks);
  EXPECT_EQ(bob_speaks->payload.dump(), R"({"user_id":"bob","speaking":true})");
  ASSERT_TRUE(bob.wait_event("voice:speaking", 0,
                             [](const json& p) { return p["user_id"] == "alice" && p["speaking"] == true; }));

  // Alice's frames carry her sequence numbers and the tone's exact bytes.
  // Bob may hear Alice's first frame before the server has recorded her third; wait for three.
  std::vector<json> frames;
  testing::wait_until(
      [&] {
        frames.clear();
        for (auto& d : received_of_type(5))
          if (d["clientId"] == a_id["value"]) frames.push_back(d);
        return frames.size() >= 3;
      },
      5s, 50ms);
  ASSERT_GE(frames.size(), 3u);
  std::uint16_t previous = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto bytes = from_hex(frames[i]["hex"]);
    ASSERT_EQ(bytes.size(), 963u);
    std::uint16_t seq = static_cast<std::uint16_t>((bytes[1] << 8) | bytes[2]);
    if (i > 0) EXPECT_EQ(seq, static_cast<std::uint16_t>(previous + 1));
    previous = seq;
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 3, bytes.end()), tone_frame(seq)) << "frame " << seq;
  }

  // Nothing of the microphone reached the server outside a room: a frame made before its client's join
  // would have come before the join, which went out on the same socket after it.
  {
    auto record = stand_in.voice_received();
    for (const json& client : {a_id["value"], b_id["value"]}) {
      std::size_t join = record.size(), early = 0;
      for (std::size_t i = 0; i < record.size(); ++i)
        if (record[i]["clientId"] == client && record[i]["type"] == kJoinRoom) join = i;
      ASSERT_LT(join, record.size()) << client << " sent no join";
      for (std::size_t i = 0; i < join; ++i) early += record[i]["clientId"] == client && record[i]["type"] == kAudio;
      EXPECT_EQ(early, 0u) << client << " sent audio outside a room";
    }
  }

  // Bob mutes himself: Alice sees him stop speaking 300 to about 400 ms after his last frame.
  auto quiet_mark = alice.mark();
  EXPECT_EQ(outcome(bob.call("voice_set_muted", {{"muted", true}})), value_of(nullptr));
  auto bob_quiet = alice.wait_event(
      "voice:speaking", quiet_mark, [](const json& p) { return p["user_id"] == "bob" && p["speaking"] == false; }, 3s);
  ASSERT_TRUE(bob_quiet);
  std::int64_t last_bob_frame = 0;
  for (auto& d : received_of_type(5))
    if (d["clientId"] != a_id["value"]) last_bob_frame = d["at"];
  auto quiet_at = std::chrono::duration_cast<std::chrono::milliseconds>(bob_quiet->at.time_since_epoch()).count();
  EXPECT_GE(quiet_at - last_bob_frame, 300);
  EXPECT_LE(quiet_at - last_bob_frame, 900);

  // Pings every 5 s come back as round-trip times.
  auto rtt = alice.wait_event("voice:rtt", 0, {}, 8s);
  ASSERT_TRUE(rtt);
  EXPECT_GE(rtt->payload["ms"].get<double>(), 0.0);
  EXPECT_LT(rtt->payload["ms"].get<double>(), 1000.0);
  EXPECT_FALSE(received_of_type(0x0b).empty());

  // Leaving stops Alice's frames; a room state that comes unasked afterwards does not start them again.
  auto leave_mark = alice.mark();
  EXPECT_EQ(outcome(alice.call("voice_leave")), value_of(nullptr));
  auto left = alice.wait_event("voice:state", leave_mark);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->payload, state(true, false, nullptr, 0, 0));
  EXPECT_TRUE(alice.events("voice:speaking", leave_mark).empty()) << "leaving reported speakers";
  Datagram room_state(71, 0);
  room_state[0] = kRoomState;
  room_state[1] = 'o', room_state[2] = 'd', room_state[3] = 'a', room_state[67] = 2, room_state[69] = 16;
  stand_in.control("POST", "/__control/voice/send", {{"hex", hex(room_state)}, {"clientId", a_id["value"]}});
  // A server error text behind it: once the session reports it, it has read the room state.
  const std::string mark_text = "after-the-room-state";
  Datagram marker{kServerError};
  marker.insert(marker.end(), mark_text.begin(), mark_text.end());
  stand_in.control("POST", "/__control/voice/send", {{"hex", hex(marker)}, {"clientId", a_id["value"]}});
  auto marked = alice.wait_event("voice:error", leave_mark, [&](const json& p) { return p["message"] == mark_text; });
  ASSERT_TRUE(marked);
  // Frames that the room state had let out would leave at once, one every 20 ms; the microphone goes on
  // through two more level reports (100 ms apart), and then Alice's own next datagram follows them on the
  // same socket.
  auto level = alice.wait_event("voice:level", marked->index + 1);
  ASSERT_TRUE(level);
  ASSERT_TRUE(alice.wait_event("voice:level", level->index + 1));
  EXPECT_EQ(outcome(alice.call("voice_mute_player", {{"userId", "x"}, {"mute", false}})), value_of(nullptr));
  std::vector<json> record;
  auto mute_at = [&] {
    for (std::size_t i = 0; i < record.size(); ++i)
      if (record[i]["clientId"] == a_id["value"] && record[i]["type"] == kMutePlayer) return i;
    return record.size();
  };
  ASSERT_TRUE(testing::waited_for(
      "Alice's next datagram",
      [&] {
        record = stand_in.voice_received();
        return mute_at() < record.size();
      },
      10s, 50ms));
  std::size_t left_at = 0, after_leave = 0;
  for (std::size_t i = 0; i < record.size(); ++i)
    if (record[i]["clientId"] == a_id["value"] && record[i]["type"] == kLeaveRoom) left_at = i;
  for (std::size_t i = left_at; i < mute_at(); ++i)
    after_leave += record[i]["clientId"] == a_id["value"] && record[i]["type"] == kAudio;
  EXPECT_LE(after_leave, 1u) << "frames went out after leaving (one may have been on its way)";
  for (const auto& e : alice.events("voice:state", leave_mark + 1))
    EXPECT_EQ(e.payload["in_room"], false) << e.payload.dump();

  // Disconnecting ends every event of the session; a second disconnect does nothing.
  auto end_mark = alice.mark();
  EXPECT_EQ(outcome(alice.call("voice_disconnect")), value_of(nullptr));
  auto off = alice.events({}, end_mark);
  ASSERT_FALSE(off.empty());
  EXPECT_EQ(off.back().name, "voice:state");
  EXPECT_EQ(off.back().payload, state(false, false, nullptr, 0, 0));
  // The session's tasks were joined before the all-off state went out, and the second disconnect's own
  // events would come before its answer: nothing can follow.
  auto after = alice.mark();
  EXPECT_EQ(outcome(alice.call("voice_disconnect")), value_of(nullptr));
  EXPECT_TRUE(alice.events({}, after).empty()) << alice.events({}, after).front().name;
}

TEST_F(VoiceRunnerTest, ReconnectingEndsTheOldSessionFirst) {
  Runner runner;
  ASSERT_EQ(runner.call("voice_connect", connect_args("carol"))["ok"], true);
  ASSERT_EQ(runner.call("voice_connect", connect_args("carol"))["ok"], true);
  std::vector<json> states;
  for (const auto& e : runner.events("voice:state")) states.push_back(e.payload);
  EXPECT_EQ(states, (std::vector<json>{state(true, false, nullptr, 0, 0), state(false, false, nullptr, 0, 0),
                                       state(true, false, nullptr, 0, 0)}));
  EXPECT_EQ(outcome(runner.call("voice_mute_player", {{"userId", "dave"}, {"mute", true}})), value_of(nullptr));
  ASSERT_TRUE(testing::waited_for(
      "the mute to reach the server", [&] { return !received_of_type(8).empty(); }, 10s, 50ms));
  auto mutes = received_of_type(8);
  ASSERT_EQ(mutes.size(), 1u);
  EXPECT_EQ(mutes[0]["hex"], hex(encode_mute_player("dave", true)));
}

TEST_F(VoiceRunnerTest, DeviceChoiceAndAudioFailures) {
  Runner runner;
  EXPECT_EQ(outcome(runner.call("voice_devices")),
            value_of({{"inputs", {"Test mikrofonu", "Test mikrofonu 44.1 kHz", "Bozuk mikrofon"}},
                      {"outputs", {"Test hoparlörü", "Test hoparlörü 44.1 kHz", "Bozuk hoparlör"}},
                      {"default_input", "Test mikrofonu"},
                      {"default_output", "Test hoparlörü"}}));
  EXPECT_EQ(outcome(runner.call("voice_set_devices", {{"input", "Bozuk mikrofon"}, {"output", nullptr}})),
            value_of(nullptr));
  const std::string busy_mic = "Mikrofon açılamadı: Device or resource busy";
  EXPECT_EQ(outcome(runner.call("voice_connect", connect_args("erin"))), error_of(busy_mic));
  auto errors = runner.events("voice:error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, json({{"message", busy_mic}}));
  EXPECT_EQ(outcome(runner.call("voice_leave")), error_of("Bağlı değil")) << "a session remained";

  // A name that matches no device falls back to the default without an error.
  EXPECT_EQ(outcome(runner.call("voice_set_devices", {{"input", "missing-mic"}, {"output", nullptr}})),
            value_of(nullptr));
  ASSERT_EQ(runner.call("voice_connect", connect_args("erin"))["ok"], true);
  EXPECT_EQ(outcome(runner.call("voice_set_devices", {{"input", nullptr}, {"output", "Bozuk hoparlör"}})),
            error_of("Hoparlör başlatılamadı: Device or resource busy"));
  EXPECT_EQ(outcome(runner.call("voice_leave")), value_of(nullptr)) << "the session did not stay connected";
  EXPECT_EQ(outcome(runner.call("voice_set_devices",
                                {{"input", "Test mikrofonu 44.1 kHz"}, {"output", "Test hoparlörü 44.1 kHz"}})),
            value_of(nullptr));
}

// The protocol has no goodbye: a join that fails on its audio device must fail before the server hears of
// it, or each try holds a place on the server until the server's limit refuses the next one.
TEST_F(VoiceRunnerTest, AJoinWithoutAUsableDeviceNeverReachesTheServer) {
  stand_in.control("POST", "/__control/voice", {{"maxClients", 3}});
  Runner runner;
  ASSERT_EQ(outcome(runner.call("voice_set_devices", {{"input", "Bozuk mikrofon"}, {"output", nullptr}})),
            value_of(nullptr));
  for (int attempt = 1; attempt <= 4; ++attempt)
    EXPECT_EQ(outcome(runner.call("voice_connect", connect_args("gina"))),
              error_of("Mikrofon açılamadı: Device or resource busy"))
        << "attempt " << attempt;
  EXPECT_TRUE(received_of_type(kHello).empty()) << "a hello was sent for a join that could not open its devices";

  ASSERT_EQ(outcome(runner.call("voice_set_devices", {{"input", nullptr}, {"output", nullptr}})), value_of(nullptr));
  auto joined = runner.call("voice_connect", connect_args("gina"));
  EXPECT_EQ(joined["ok"], true) << joined.dump();
  EXPECT_EQ(received_of_type(kHello).size(), 1u);
}

TEST_F(VoiceRunnerTest, ServerErrorsAndUnusablePongs) {
  Runner runner;
  auto id = runner.call("voice_connect", connect_args("frank"));
  ASSERT_EQ(id["ok"], true);
  auto mark = runner.mark();
  // A pong that echoes NaN, one that echoes the future, and a server error.
  stand_in.control("POST", "/__control/voice/send", {{"hex", "0c7ff8000000000000"}, {"clientId", id["value"]}});
  stand_in.control("POST", "/__control/voice/send",
                   {{"hex", "0c" + hex(encode_ping(wall_clock_ms() + 60000)).substr(2)}, {"clientId", id["value"]}});
  stand_in.control("POST", "/__control/voice/send",
                   {{"hex", "ff53756e75637520686174617369"}, {"clientId", id["value"]}});
  auto error = runner.wait_event("voice:error", mark);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->payload.dump(), R"({"message":"Sunucu hatasi"})");
  auto rtts = runner.events("voice:rtt", mark);
  ASSERT_EQ(rtts.size(), 1u) << "a NaN pong reached an event";
  EXPECT_EQ(rtts[0].payload.dump(), R"({"ms":0.0})");
}

}  // namespace
}  // namespace ostrel::voice
