// The receive path of a voice session: speakers and their queues, room states, pongs and server errors.

#include "test_app.h"
#include "voice/session.h"

#include <gtest/gtest.h>

namespace ostrel::voice {
namespace {

class ReceiveTest : public ::testing::Test {
 protected:
  testing::TestApp app;
  Session session;
  void SetUp() override {
    session.shared = std::make_shared<Shared>();
    session.watch = std::make_shared<RoomWatch>();
    session.decode = mulaw_decode_table();
  }
  void receive(const Datagram& d) { receive_datagram(app, session, d); }
  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard lock(app.mutex);
    return app.events;
  }
};

Datagram audio_from(const std::string& speaker, std::size_t samples, std::uint8_t byte = 0x80, std::uint16_t seq = 7) {
  Datagram d{kAudio, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
             static_cast<std::uint8_t>(speaker.size())};
  d.insert(d.end(), speaker.begin(), speaker.end());
  d.insert(d.end(), samples, byte);
  return d;
}

Datagram room_state(const std::string& room, std::uint16_t users, std::uint16_t max) {
  Datagram d(71, 0);
  d[0] = kRoomState;
  std::copy(room.begin(), room.end(), d.begin() + 1);
  d[66] = static_cast<std::uint8_t>(users >> 8), d[67] = static_cast<std::uint8_t>(users);
  d[68] = static_cast<std::uint8_t>(max >> 8), d[69] = static_cast<std::uint8_t>(max);
  return d;
}

TEST_F(ReceiveTest, AudioFillsTheSpeakersQueueAndReportsSpeakingOnce) {
  session.shared->volumes["ayla"] = 1.5f;
  receive(audio_from("ayla", 960, 0x80));
  receive(audio_from("ayla", 0));  // no samples, still a sign of life
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "voice:speaking");
  EXPECT_EQ(ev[0].second.dump(), R"({"user_id":"ayla","speaking":true})");
  const Sender& s = session.shared->speakers.at("ayla");
  EXPECT_EQ(s.queue.size(), 960u);
  EXPECT_EQ(s.queue.front(), 32124.0f / 32768.0f);
  EXPECT_EQ(s.gain, 1.5f) << "a new speaker takes the saved volume";
  EXPECT_FALSE(s.playing);
}

TEST_F(ReceiveTest, AQueueKeepsTheNewestSixteenThousandSamples) {
  for (std::uint16_t i = 0; i < 17; ++i) receive(audio_from("bora", 960, 0xFF, i));
  receive(audio_from("bora", 100, 0x00, 17));
  const auto& q = session.shared->speakers.at("bora").queue;
  ASSERT_EQ(q.size(), 16000u);
  EXPECT_EQ(q.back(), -32124.0f / 32768.0f);
  EXPECT_EQ(q[16000 - 101], 0.0f);
}

// Datagrams with ever new speaker ids (a broken or hostile server) do not grow the table without bound:
// past the cap a new id is not taken in while the speakers already there play on, and a speaker not heard
// for a few seconds is forgotten (and taken in afresh, with its saved volume, when it speaks again).
TEST_F(ReceiveTest, SpeakersAreCappedAndTheLongSilentAreForgotten) {
  session.shared->volumes["ayla"] = 0.5f;
  receive(audio_from("ayla", 960, 0xFF, 0));
  for (int i = 0; i < 5000; ++i) receive(audio_from("flood-" + std::to_string(i), 960));
  EXPECT_EQ(session.shared->speakers.size(), kMaxSpeakers);
  EXPECT_EQ(events().size(), kMaxSpeakers) << "one speaking event per speaker taken in";
  receive(audio_from("ayla", 960, 0xFF, 1));
  EXPECT_EQ(session.shared->speakers.at("ayla").queue.size(), 1920u) << "a known speaker plays on";

  const auto later = Clock::now() + kSpeakerForgotten + std::chrono::milliseconds(100);
  auto quiet = tick_speakers(*session.shared, later);
  EXPECT_EQ(quiet.size(), kMaxSpeakers) << "each is reported not speaking";
  EXPECT_TRUE(session.shared->speakers.empty());

  receive(audio_from("ayla", 960));
  ASSERT_EQ(session.shared->speakers.count("ayla"), 1u);
  EXPECT_EQ(session.shared->speakers.at("ayla").gain, 0.5f);
  // Quiet, but heard within the forgetting time: reported not speaking and kept.
  auto soon = tick_speakers(*session.shared, Clock::now() + std::chrono::seconds(1));
  EXPECT_EQ(soon, std::vector<std::string>{"ayla"});
  EXPECT_EQ(session.shared->speakers.size(), 1u);
}

TEST_F(ReceiveTest, RoomStatesCountOnlyForARoomAskedFor) {
  receive(room_state("oda", 3, 8));
  EXPECT_FALSE(session.watch->current()) << "an unsolicited room state was taken";
  EXPECT_TRUE(events().empty());

  session.watch->expect("oda");
  receive(room_state("başka", 1, 8));
  EXPECT_FALSE(session.watch->current()) << "a state of another room was taken";
  receive(room_state("oda", 3, 8));
  ASSERT_TRUE(session.watch->current());
  EXPECT_EQ(session.watch->current()->user_count, 3);
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].second.dump(), R"({"connected":true,"in_room":true,"room_id":"oda","user_count":3,"max_users":8})");

  receive(room_state("oda", 4, 8));  // the joined room's later states update the counts
  EXPECT_EQ(session.watch->current()->user_count, 4);
  session.watch->clear();
  receive(room_state("oda", 4, 8));
  EXPECT_FALSE(session.watch->current()) << "a state after leaving was taken";
}

TEST_F(ReceiveTest, PongsAndServerErrors) {
  Datagram pong = encode_ping(wall_clock_ms() - 25);
  pong[0] = kPong;
  receive(pong);
  Datagram future = encode_ping(wall_clock_ms() + 1e6);
  future[0] = kPong;
  receive(future);
  receive(Datagram{kServerError, 'h', 'a', 't', 'a'});
  auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].first, "voice:rtt");
  EXPECT_GE(ev[0].second["ms"].get<double>(), 25.0);
  EXPECT_LT(ev[0].second["ms"].get<double>(), 5000.0);
  EXPECT_EQ(ev[1].second.dump(), R"({"ms":0.0})");
  EXPECT_EQ(ev[2].second.dump(), R"({"message":"hata"})");
}

TEST(VoiceEvents, AllOffState) {
  EXPECT_EQ(all_off_event().dump(),
            R"({"connected":false,"in_room":false,"room_id":null,"user_count":0,"max_users":0})");
}

}  // namespace
}  // namespace ostrel::voice
