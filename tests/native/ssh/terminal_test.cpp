// Terminal sessions through the command table against the loopback OpenSSH server.

#include "app/shutdown.h"
#include "base/dispatcher.h"
#include "ssh/state.h"
#include "ssh/terminal.h"
#include "ssh_server.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <random>

namespace ostrel::ssh {
namespace {

using namespace ssh_testing;

class TerminalTest : public ::testing::Test {
 protected:
  SshTestApp app;

  json connect_args(const std::string& id, std::uint32_t cols = 80, std::uint32_t rows = 24) {
    json args = connect_json(password_login());
    args["sessionId"] = id;
    args["cols"] = cols;
    args["rows"] = rows;
    return args;
  }
  Result call(const std::string& name, json args) {
    const bool connect = name == "ssh_connect";
    const std::string id = connect ? args["sessionId"].get<std::string>() : "";
    auto result = dispatch(app, name, std::move(args));
    if (connect && result) {
      opened_.push_back(id);
      threads_.push_back(queue_of(id));
    }
    return result;
  }
  // A session left open would go on reporting to this test's app after it is gone: end each one and wait
  // until it has said so. Only connects that succeeded made a session; the close of a refused one answers
  // all the same, and waiting for its report spent the wait's whole limit.
  // The report comes before the session's thread has let go of its connection: the test's app must
  // outlive that thread too, which is gone once nothing holds the session's queue.
  void TearDown() override {
    for (const auto& id : opened_) {
      if (closed(id) > 0) continue;
      if (call("ssh_close", {{"sessionId", id}})) eventually([&] { return closed(id) > 0; });
    }
    for (const auto& thread : threads_)
      EXPECT_TRUE(eventually([&] { return thread.expired(); })) << "a session's thread ended";
  }
  std::vector<std::string> opened_;
  std::vector<std::weak_ptr<TerminalSession>> threads_;
  // Hands each call to the program's own table as the page does, the next one before the last is
  // answered; waits for every answer and gives how many failed.
  int send_without_waiting(const std::vector<std::pair<std::string, json>>& calls) {
    static const Dispatcher table{command_table()};
    std::atomic<int> answered = 0, failed = 0;
    for (const auto& [name, args] : calls) {
      EXPECT_TRUE(table.dispatch(testing::json_call(app, name, args), [&](Result r) {
        if (!r) ++failed;
        ++answered;
      }));
    }
    EXPECT_TRUE(eventually([&] { return answered == static_cast<int>(calls.size()); }));
    return failed;
  }
  Result write(const std::string& id, const std::string& data) {
    return call("ssh_write", {{"sessionId", id}, {"data", data}});
  }

  // Everything the session printed so far, and how often it was reported closed. The events are decoded
  // once each: rebuilding a paste's megabytes of echo at every poll, under the lock the session's thread
  // needs to report more, made the test itself the slowest party.
  std::string output(const std::string& id) {
    std::lock_guard lock(app.mutex);
    for (; decoded_events_ < app.events.size(); ++decoded_events_) {
      const auto& [name, payload] = app.events[decoded_events_];
      if (name != "ssh://output") continue;
      std::string& out = decoded_[payload["session_id"].get<std::string>()];
      for (const auto& b : payload["data"]) out += static_cast<char>(b.get<int>());
    }
    return decoded_[id];
  }
  std::size_t decoded_events_ = 0;
  std::map<std::string, std::string> decoded_;
  // The session's command queue, shared by the table and the session's thread only: once it is gone,
  // the thread has ended and can report nothing more.
  std::weak_ptr<TerminalSession> queue_of(const std::string& id) {
    auto queue = app.state<SshState>().sessions.find(id);
    EXPECT_TRUE(queue.has_value()) << id;
    return queue ? std::weak_ptr<TerminalSession>(*queue) : std::weak_ptr<TerminalSession>();
  }
  int closed(const std::string& id) {
    std::lock_guard lock(app.mutex);
    int n = 0;
    for (const auto& [name, payload] : app.events) n += name == "ssh://closed" && payload == id;
    return n;
  }
  // Acknowledges everything of the session's output not acknowledged yet, as the page does once its
  // terminal has written it.
  Result ack_all(const std::string& id) {
    const std::size_t unacked = output(id).size() - acked_[id];
    if (unacked == 0) return nullptr;
    acked_[id] += unacked;
    return call("ssh_ack", {{"sessionId", id}, {"bytes", unacked}});
  }
  std::map<std::string, std::size_t> acked_;
  // Waits for the text in the session's output, acknowledging the output as it comes, as the page does.
  bool output_has(const std::string& id, const std::string& text,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return eventually(
        [&] {
          (void)ack_all(id);
          return output(id).find(text) != std::string::npos;
        },
        limit);
  }
};

TEST_F(TerminalTest, OutputEventsCarrySnakeCaseKeysAndRawBytes) {
  ASSERT_TRUE(call("ssh_connect", connect_args("t1")));
  // Printed by the shell, not echoed: the typed line holds the escapes, the output the bytes.
  ASSERT_TRUE(write("t1", "printf 'A\\303\\251B\\377\\n'\n"));
  ASSERT_TRUE(output_has("t1",
                         "A\xc3\xa9"
                         "B\xff"));
  std::lock_guard lock(app.mutex);
  const auto& [name, payload] = app.events.front();
  EXPECT_EQ(name, "ssh://output");
  ASSERT_EQ(payload.size(), 2u);
  EXPECT_EQ(payload.begin().key(), "session_id");
  EXPECT_EQ((++payload.begin()).key(), "data");
  EXPECT_TRUE(payload["data"].is_array());
}

// The page sends each key, and each size while the window is dragged, as a call of its own, the next
// before the last is answered: they take effect in the order they were sent however the program runs
// the calls.
TEST_F(TerminalTest, CallsSentWithoutWaitingTakeEffectInTheirOrder) {
  ASSERT_TRUE(call("ssh_connect", connect_args("t11", 80, 24)));
  std::vector<std::pair<std::string, json>> calls;
  for (std::uint32_t cols = 81; cols <= 140; ++cols)
    calls.emplace_back("ssh_resize", json{{"sessionId", "t11"}, {"cols", cols}, {"rows", 24}});
  std::string typed = "stty size; echo ";
  std::string word;
  for (int i = 0; i < 400; ++i) word += static_cast<char>('a' + (i * 7) % 26);
  typed += word + "\n";
  for (char key : typed) calls.emplace_back("ssh_write", json{{"sessionId", "t11"}, {"data", std::string(1, key)}});

  ASSERT_EQ(send_without_waiting(calls), 0) << "calls failed";
  // Both the echo of the typed line and what the shell prints show the keys in the order they came.
  EXPECT_TRUE(output_has("t11", word + "\r\n")) << output("t11");
  EXPECT_TRUE(output_has("t11", "24 140\r\n" + word)) << output("t11");
}

TEST_F(TerminalTest, ThePtyHasTheRequestedSizeAndFollowsResizes) {
  ASSERT_TRUE(call("ssh_connect", connect_args("t2", 80, 24)));
  ASSERT_TRUE(write("t2", "stty size; echo SIZE$((40+2))\n"));
  ASSERT_TRUE(output_has("t2", "24 80\r\nSIZE42"));
  ASSERT_TRUE(call("ssh_resize", {{"sessionId", "t2"}, {"cols", 132}, {"rows", 40}}));
  // A window change is not acknowledged: ask until the shell sees it.
  bool resized = eventually([&] {
    write("t2", "stty size\n");
    return output_has("t2", "40 132", std::chrono::milliseconds(500));
  });
  EXPECT_TRUE(resized) << output("t2");
}

TEST_F(TerminalTest, StandardErrorArrivesLikeOutput) {
  ASSERT_TRUE(call("ssh_connect", connect_args("t3")));
  ASSERT_TRUE(write("t3", "echo to-stderr-$((6*7)) >&2\n"));
  EXPECT_TRUE(output_has("t3", "to-stderr-42"));
}

TEST_F(TerminalTest, ExitEndsTheSessionOnce) {
  ASSERT_TRUE(call("ssh_connect", connect_args("t4")));
  auto queue = queue_of("t4");
  ASSERT_TRUE(write("t4", "exit\n"));
  ASSERT_TRUE(eventually([&] { return closed("t4") == 1; }));
  EXPECT_EQ(write("t4", "echo\n"), Result(std::unexpected("Oturum bulunamadı")));
  ASSERT_TRUE(eventually([&] { return queue.expired(); })) << "the session's thread ended";
  EXPECT_EQ(closed("t4"), 1);
}

TEST_F(TerminalTest, CloseAnswersAtOnceAndEndsTheSessionOnce) {
  ASSERT_TRUE(call("ssh_connect", connect_args("t5")));
  auto queue = queue_of("t5");
  EXPECT_EQ(call("ssh_close", {{"sessionId", "t5"}}), Result(nullptr));
  ASSERT_TRUE(eventually([&] { return closed("t5") == 1; }));
  EXPECT_EQ(call("ssh_close", {{"sessionId", "t5"}}), Result(nullptr));
  ASSERT_TRUE(eventually([&] { return queue.expired(); })) << "the session's thread ended";
  EXPECT_EQ(closed("t5"), 1);
}

TEST_F(TerminalTest, ClosingTheSessionsOnTheWayOutEndsAnOpenTerminal) {
  ASSERT_TRUE(call("ssh_connect", connect_args("t8")));
  ASSERT_TRUE(write("t8", "echo up-$((40+2))\n"));
  ASSERT_TRUE(output_has("t8", "up-42"));
  EXPECT_TRUE(close_sessions(app, std::chrono::seconds(20)));
  EXPECT_EQ(closed("t8"), 1) << "the session's thread closed its connection before the exit went on";
  EXPECT_EQ(write("t8", "echo\n"), Result(std::unexpected("Oturum bulunamadı")));
}

TEST_F(TerminalTest, UnknownIdsAnswerAsTheirCommandsSay) {
  EXPECT_EQ(call("ssh_resize", {{"sessionId", "nope"}, {"cols", 10}, {"rows", 10}}), Result(nullptr));
  EXPECT_EQ(call("ssh_close", {{"sessionId", "nope"}}), Result(nullptr));
  EXPECT_EQ(call("ssh_ack", {{"sessionId", "nope"}, {"bytes", 10}}), Result(nullptr));
  EXPECT_EQ(write("nope", "x"), Result(std::unexpected("Oturum bulunamadı")));
  std::lock_guard lock(app.mutex);
  EXPECT_TRUE(app.events.empty());
}

TEST_F(TerminalTest, AFailedConnectLeavesNoSession) {
  json args = connect_args("t6");
  args["password"] = "wrong";
  EXPECT_EQ(call("ssh_connect", args),
            Result(std::unexpected("Kimlik doğrulama başarısız (kullanıcı adı/parola/anahtar)")));
  EXPECT_EQ(write("t6", "x"), Result(std::unexpected("Oturum bulunamadı")));
}

TEST_F(TerminalTest, AReusedIdEndsOnlyTheOldSession) {
  ASSERT_TRUE(call("ssh_connect", connect_args("t7")));
  ASSERT_TRUE(write("t7", "echo FIRST$((1+1))\n"));
  ASSERT_TRUE(output_has("t7", "FIRST2"));
  ASSERT_TRUE(call("ssh_connect", connect_args("t7")));
  ASSERT_TRUE(eventually([&] { return closed("t7") == 1; })) << "the replaced session did not end";
  // The new session still runs under the id.
  ASSERT_TRUE(write("t7", "echo SECOND$((1+1))\n"));
  EXPECT_TRUE(output_has("t7", "SECOND2"));
  EXPECT_EQ(closed("t7"), 1);
  EXPECT_TRUE(call("ssh_close", {{"sessionId", "t7"}}));
  EXPECT_TRUE(eventually([&] { return closed("t7") == 2; }));
}

TEST_F(TerminalTest, ALargePasteIntoAnEchoingProgramCompletes) {
  const auto file = std::filesystem::path(env("OSTREL_SSH_PASSWORD_HOME")) / "paste-target";
  std::filesystem::remove(file);
  ASSERT_TRUE(call("ssh_connect", connect_args("t8")));
  ASSERT_TRUE(write("t8", "tee " + file.string() + " >/dev/null; echo TEE-DONE$((1+1))\n"));
  // 4 MiB of short lines (the terminal's line editor takes at most 4095 bytes per line).
  std::string paste;
  std::mt19937 rng(7);
  while (paste.size() < 4 * 1024 * 1024) {
    std::string line = "line " + std::to_string(paste.size()) + " ";
    while (line.size() < 99) line += static_cast<char>('a' + rng() % 26);
    paste += line + "\n";
  }
  ASSERT_TRUE(write("t8", paste));
  ASSERT_TRUE(write("t8", "\x04"));
  ASSERT_TRUE(output_has("t8", "TEE-DONE2", std::chrono::seconds(120))) << output("t8").size() << " bytes of output";
  EXPECT_EQ(read_file(file), paste);
  // Echo kept flowing back while the paste went out (the terminal itself drops echo it has no room for,
  // so not all of it returns).
  EXPECT_GT(output("t8").size(), 1024u * 1024u);
  std::filesystem::remove(file);
}

// The page says how much output it has written, and once it has said so the session keeps at most a
// window of output in flight that the page has not acknowledged: a flood far larger than the window waits
// for the page and then arrives whole and in order, its end included.
TEST_F(TerminalTest, AFloodWaitsForThePageAndArrivesWhole) {
  constexpr std::size_t kWindow = kOutputWindow, kEvent = kOutputEvent;
  constexpr int kLines = 1'000'000;  // about 7.9 MB on the terminal
  ASSERT_TRUE(call("ssh_connect", connect_args("f1")));
  // The page acknowledges what it has drawn from its first output on.
  ASSERT_TRUE(write("f1", "echo READY-$((2+2))\n"));
  ASSERT_TRUE(output_has("f1", "READY-4"));
  ASSERT_TRUE(write("f1", fmt::format("seq 1 {}; echo SEQ-END-$((1+1))\n", kLines)));
  std::size_t most_unacked = 0, largest_event = 0, sized_events = 0;
  // Everything emitted so far is checked against the window, and each event against its size.
  auto observe = [&] {
    const std::size_t unacked = output("f1").size() - acked_["f1"];
    most_unacked = std::max(most_unacked, unacked);
    std::lock_guard lock(app.mutex);
    for (; sized_events < app.events.size(); ++sized_events) {
      const auto& [name, payload] = app.events[sized_events];
      if (name == "ssh://output") largest_event = std::max(largest_event, payload["data"].size());
    }
    return unacked;
  };
  auto ack_observed = [&] {
    observe();
    auto answer = ack_all("f1");
    EXPECT_EQ(answer, Result(nullptr));
    return bool(answer);
  };

  // Unacknowledged, the output fills the window and then stands still (two readings apart, lest a reader
  // merely behind pass for one that stopped), the shell's end still to come. The server's output then
  // waits at the server or unread in the kernel: the acknowledgement below lets it come.
  ASSERT_TRUE(testing::wait_until([&] { return observe() >= kWindow; }, std::chrono::seconds(60),
                                  std::chrono::milliseconds(20)))
      << "the output did not fill the window: " << output("f1").size() << " bytes";
  std::size_t last_emitted = 0;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const std::size_t emitted = output("f1").size();
        return std::exchange(last_emitted, emitted) == emitted;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(100)))
      << "the output did not stop: " << output("f1").size() << " bytes";
  EXPECT_LE(observe(), kWindow + kEvent);
  EXPECT_EQ(output("f1").find("SEQ-END-2"), std::string::npos);

  // Acknowledged, it goes on, to the end.
  const std::size_t before = output("f1").size();
  ASSERT_TRUE(ack_observed());
  ASSERT_TRUE(eventually([&] { return output("f1").size() > before; })) << "the output resumed after the ack";
  ASSERT_TRUE(eventually(
      [&] {
        if (!ack_observed()) return true;
        return output("f1").find("SEQ-END-2") != std::string::npos;
      },
      std::chrono::seconds(180)))
      << output("f1").size() << " bytes of output";
  EXPECT_LE(most_unacked, kWindow + kEvent);
  EXPECT_LE(largest_event, kEvent);
  std::string expected;
  for (int i = 1; i <= kLines; ++i) expected += fmt::format("{}\r\n", i);
  expected += "SEQ-END-2";
  EXPECT_NE(output("f1").find(expected), std::string::npos) << "every line arrived, in order";
}

// A caller that never acknowledges (one that knows only the output events) is not held to a window it
// was never told of: a flood several windows long reaches it whole, its end included, at the channel's
// pace.
TEST_F(TerminalTest, ACallerThatNeverAcknowledgesGetsTheWholeFlood) {
  constexpr int kLines = 400'000;  // about 2.7 MB on the terminal, well past one window
  ASSERT_TRUE(call("ssh_connect", connect_args("f3")));
  ASSERT_TRUE(write("f3", fmt::format("seq 1 {}; echo SEQ-END-$((3+3))\n", kLines)));
  ASSERT_TRUE(
      eventually([&] { return output("f3").find("SEQ-END-6") != std::string::npos; }, std::chrono::seconds(120)))
      << output("f3").size() << " bytes of output, none acknowledged";
  EXPECT_GT(output("f3").size(), 2 * kOutputWindow);
  std::string expected;
  for (int i = kLines - 1000; i <= kLines; ++i) expected += fmt::format("{}\r\n", i);
  EXPECT_NE(output("f3").find(expected + "SEQ-END-6"), std::string::npos) << "the flood's end arrived in order";
}

// Output still on its way when the shell ends goes out before the session's end.
TEST_F(TerminalTest, TheLastOutputComesBeforeTheEnd) {
  ASSERT_TRUE(call("ssh_connect", connect_args("f2")));
  ASSERT_TRUE(write("f2", "seq 1 20000; printf 'son-%s\\n' $((40+2)); exit\n"));
  ASSERT_TRUE(eventually([&] {
    EXPECT_EQ(ack_all("f2"), Result(nullptr));
    return closed("f2") == 1;
  }));
  EXPECT_NE(output("f2").find("19999\r\n20000\r\nson-42"), std::string::npos) << output("f2").size();
  std::lock_guard lock(app.mutex);
  EXPECT_EQ(app.events.back().first, "ssh://closed");
}

TEST(ReadKeyFile, AnswersTheTextOrItsRefusal) {
  auto dir = std::filesystem::temp_directory_path() / ("ostrel-keyfile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string key = read_file(env("OSTREL_SSH_KEY_OPENSSH"));
  std::string exact(65536, 'k');
  exact.replace(0, 11, "PRIVATE KEY");
  write_file(dir / "id", key);
  write_file(dir / "id.pub", read_file(env("OSTREL_SSH_KEY_OPENSSH") + ".pub"));
  write_file(dir / "exact", exact);
  write_file(dir / "big", std::string(70000, 'x'));
  write_file(dir / "latin1", "PRIVATE KEY \xe9\n");
  const std::string not_key =
      "Dosyada özel anahtar bulunamadı (PEM/OpenSSH 'PRIVATE KEY' bloğu yok). .pub dosyasını değil, özel anahtarı seç.";
  struct Case {
    const char* name;
    Result expected;
    bool prefix_only;
  } cases[] = {
      {"id", key, false},
      {"exact", exact, false},
      {"id.pub", std::unexpected(not_key), false},
      {"big", std::unexpected("Bu bir anahtar dosyasına benzemiyor (64 KB'dan büyük)"), false},
      {"latin1", std::unexpected("Dosya okunamadı: "), true},
      {"missing", std::unexpected("Dosya okunamadı: "), true},
  };
  SshTestApp app;
  for (const auto& c : cases) {
    auto got = dispatch(app, "ssh_read_key_file", {{"path", (dir / c.name).string()}});
    if (!c.prefix_only) {
      EXPECT_EQ(got, c.expected) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().starts_with(c.expected.error())) << c.name << ": " << got.error();
    EXPECT_GT(got.error().size(), c.expected.error().size()) << c.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::ssh
