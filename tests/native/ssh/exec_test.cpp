// Running commands over an exec channel against the loopback OpenSSH server: both output streams and the
// exit status, failing commands, output far larger than one channel window, the keep bound, and a stop
// that ends a command which would otherwise run on.

#include "ssh/exec.h"
#include "ssh_server.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

namespace ostrel::ssh {
namespace {

using namespace ssh_testing;
using namespace std::chrono_literals;

constexpr std::size_t kKeepAll = std::numeric_limits<std::size_t>::max();

// Each test logs in on a connection of its own.
class Exec : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = connect_handle(app, password_login());
    ASSERT_TRUE(opened) << "connect: " << opened.error();
    conn = std::move(*opened);
  }
  SshTestApp app;
  std::unique_ptr<Connection> conn;
};

// exec with a watchdog: a command that hangs (a window never grown, a close never seen) is stopped after a
// minute, and shows as a missing exit status, instead of hanging the test.
std::expected<ExecResult, std::string> run_bounded(Connection& conn, const std::string& command, std::size_t keep) {
  std::stop_source limit;
  std::jthread watchdog([&limit](std::stop_token finished) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, finished, 60s, [] { return false; });
    if (!finished.stop_requested()) limit.request_stop();
  });
  auto r = exec(conn, command, keep, limit.get_token());
  EXPECT_FALSE(limit.stop_requested()) << command << ": still running after a minute";
  return r;
}

// What `seq 1 n` prints.
std::string seq_text(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::to_string(i) + "\n";
  return s;
}

TEST_F(Exec, StreamsAndExitStatusComeBackAsTheCommandLeftThem) {
  struct Case {
    const char* command;
    std::string out;
    std::string err;  // expected text, or a part of it when `err_part`
    bool err_part;
    int exit_code;
  };
  const std::vector<Case> cases{
      {"printf out; printf err >&2; exit 3", "out", "err", false, 3},
      {"true", "", "", false, 0},
      {"echo one; echo two >&2; echo three", "one\nthree\n", "two\n", false, 0},
      {"ostrel-no-such-command", "", "command not found", true, 127},
      {"ls /ostrel/no/such/folder", "", "No such file or directory", true, 2},
      // No exit status: the server reports the signal instead.
      {"echo before; kill -9 $$", "before\n", "", false, -1},
      // Bytes pass unchanged, a NUL and bytes that are not UTF-8 included.
      {"printf 'a\\000b\\377\\376'; printf '\\303' >&2", std::string("a\0b\xff\xfe", 5), "\xc3", false, 0},
      {"printf 'ünïcödé ✓'", "ünïcödé ✓", "", false, 0},
      // Both streams closed (the server sends the end of file) long before the command ends: the end of
      // file alone is not the end, the exit status comes later.
      {"echo early; exec 1>&- 2>&-; sleep 1; exit 4", "early\n", "", false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = run_bounded(*conn, c.command, kKeepAll);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, c.out);
    if (c.err_part) EXPECT_NE(r->err.find(c.err), std::string::npos) << r->err;
    else EXPECT_EQ(r->err, c.err);
    EXPECT_EQ(r->exit_code, c.exit_code);
  }
}

TEST_F(Exec, OutputLargerThanManyChannelWindowsArrivesWhole) {
  // About 3.4 MB on each stream, far more than the channel window the client opens with: the window has to
  // be grown again and again, on both streams, while the server waits.
  const std::string expected = seq_text(450'000);
  auto r = run_bounded(*conn, "seq 1 450000; seq 1 450000 >&2; exit 7", kKeepAll);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.size(), expected.size());
  EXPECT_TRUE(r->out == expected) << "stdout differs";
  EXPECT_EQ(r->err.size(), expected.size());
  EXPECT_TRUE(r->err == expected) << "stderr differs";
  EXPECT_EQ(r->exit_code, 7);
}

TEST_F(Exec, EachStreamKeepsItsBoundAndTheRestIsReadToTheEnd) {
  const std::size_t keep = 10'000;
  // 2 MB on stdout; the exit status and the short stderr come only after all of it was taken off the wire.
  auto r = run_bounded(*conn, "head -c 2000000 /dev/zero | tr '\\0' x; echo done >&2; exit 5", keep);
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(r->out.size(), keep);
  EXPECT_LT(r->out.size(), keep + 64 * 1024) << "no more than the message that crossed the bound";
  EXPECT_EQ(r->out.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(r->err, "done\n") << "the other stream has a bound of its own";
  EXPECT_EQ(r->exit_code, 5) << "read to the channel's end";
}

// A stop requested once the command has left a marker in the login's home folder, so that it comes
// while the command runs; the marker's path is given to the command as $1.
class StopOnMarker {
 public:
  explicit StopOnMarker(const std::filesystem::path& marker)
      : marker_(marker), stopper_([this](std::stop_token gone) {
          EXPECT_TRUE(testing::waited_for(
              "the command to start", [&] { return gone.stop_requested() || std::filesystem::exists(marker_); }, 30s));
          stop_.request_stop();
        }) {}
  std::stop_token token() const { return stop_.get_token(); }

 private:
  std::filesystem::path marker_;
  std::stop_source stop_;
  std::jthread stopper_;
};

std::filesystem::path password_home() {
  const std::filesystem::path home = env("OSTREL_SSH_PASSWORD_HOME");
  EXPECT_FALSE(home.empty()) << "OSTREL_SSH_PASSWORD_HOME is not set";
  return home;
}

TEST_F(Exec, AStopEndsACommandThatWouldRunOnAndTheConnectionStaysUsable) {
  const auto home = password_home();
  ASSERT_FALSE(home.empty());
  struct Case {
    const char* command;
    std::string out;
  };
  // A command that waits for input gets neither input nor its end; a long one simply runs.
  for (const auto& c : std::vector<Case>{{"echo ready; touch \"$M\"; cat", "ready\n"},
                                         {"echo sleeping; touch \"$M\"; sleep 60", "sleeping\n"}}) {
    SCOPED_TRACE(c.command);
    const std::string marker = "running-" + std::to_string(::getpid());
    StopOnMarker stop(home / marker);
    const auto start = std::chrono::steady_clock::now();
    auto r = exec(*conn, "M=" + marker + "; " + c.command, kKeepAll, stop.token());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, c.out) << "what was read before the stop";
    EXPECT_EQ(r->exit_code, -1) << "the command did not end";
    EXPECT_LT(took, 30s) << "ended by the stop, not by the command";
    ASSERT_TRUE(run_bounded(*conn, "rm -f " + marker, kKeepAll));
  }
  auto again = run_bounded(*conn, "echo again", kKeepAll);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->out, "again\n");
  EXPECT_EQ(again->exit_code, 0);
}

// What the command started on the server ends with the stop: no later step of it runs, even when the
// command ignores the polite signal.
TEST_F(Exec, AStopEndsWhatTheCommandStartedOnTheServer) {
  const auto home = password_home();
  ASSERT_FALSE(home.empty());
  for (const std::string prefix : {"", "trap '' TERM; "}) {
    const std::string marker = "stopped-" + std::to_string(::getpid()) + (prefix.empty() ? "-plain" : "-stubborn");
    const std::string control = marker + "-control";
    SCOPED_TRACE(prefix + marker);
    StopOnMarker stop(home / (marker + "-running"));
    // The sleep is the later step that the stop must prevent.
    auto r = exec(*conn, prefix + "touch " + marker + "-running; sleep 2; touch " + marker, kKeepAll, stop.token());
    ASSERT_TRUE(r) << r.error();
    // The same later step, started after the stopped one: once it has happened, the stopped one's moment
    // has passed as well.
    auto later = run_bounded(*conn, "sleep 2; touch " + control, kKeepAll);
    ASSERT_TRUE(later) << later.error();
    EXPECT_TRUE(std::filesystem::exists(home / control));
    EXPECT_FALSE(std::filesystem::exists(home / marker)) << "the command ran on after the stop";
    ASSERT_TRUE(run_bounded(*conn, "rm -f " + marker + " " + marker + "-running " + control, kKeepAll));
  }
  auto again = run_bounded(*conn, "echo again", kKeepAll);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->out, "again\n");
}

TEST_F(Exec, ACommandOnADisconnectedConnectionFailsWithTheChannelText) {
  ssh_disconnect(conn->session.get());
  auto r = run_bounded(*conn, "echo never", kKeepAll);
  ASSERT_FALSE(r) << "output: " << r->out;
  EXPECT_TRUE(r.error().starts_with("Kanal açılamadı: ")) << r.error();
}

}  // namespace
}  // namespace ostrel::ssh
