/*
 * Checks, with real sockets, lock files and threads, that one launch becomes the running instance
 * and later launches pass it their arguments and working directory. The tests call claim on a
 * socket path in a folder of their own: the winner gets role First with a listener, and a later
 * claim on the same path sends its hand-over there. The listener passes hand-overs to its callback
 * on another thread, so the tests collect them in an Inbox and wait before reading. Other tests
 * put stale, silent or foreign sockets at the path and check which role and error the claim then
 * reports.
 */
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace si = shell::single_instance;

// Collects hand-overs from the listener's thread.
struct Inbox {
  // Held by the callback while it appends and by wait_for while it counts, since the two run on
  // different threads.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<si::HandOver> received;

  si::Listener::Callback callback() {
    return [this](si::HandOver h) {
      std::lock_guard lock(mutex);
      received.push_back(std::move(h));
      cv.notify_all();
    };
  }
  // The count is the total since the Inbox was made, so a test expecting a second hand-over waits
  // for 2. Hand-overs that came before the call count too. After ten seconds it answers false, so
  // a lost hand-over fails the test instead of hanging it.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= count; });
  }
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test programs running at the same time out of each other's
    // sockets.
    dir = fs::temp_directory_path() / ("ostrel-si-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    socket = dir / "zemlor-ostrel-1000.sock";
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir, socket;
};

TEST(HandOverWire, RoundTripsArgumentsAndWorkingDirectory) {
  // The third case has an empty argument between two others, which must not be dropped or read as
  // the end, and bytes that are not valid UTF-8, which must come back unchanged.
  si::HandOver cases[] = {
      {{"/usr/bin/zemlor-ostrel", "zemlor://share/abc"}, "/home/u"},
      {{"/usr/bin/zemlor-ostrel"}, ""},
      {{"prog", "", "with space", "ünïcode", "\xff\xfe"}, "/tmp/a b"},
  };
  for (const auto& h : cases) EXPECT_EQ(si::decode(si::encode(h)), h);
  EXPECT_EQ(si::decode(""), std::nullopt);
  // The length is given because a view made from the literal alone would stop at the NUL: 4 bytes
  // of "/cwd", the NUL and 4 bytes of "prog" make 9.
  EXPECT_EQ(si::decode(std::string_view("/cwd\0prog", 9)), std::nullopt);  // cut short
}

TEST_F(SingleInstance, SecondLaunchHandsOverToTheFirst) {
  auto first = si::claim(socket, {{"prog"}, "/"});
  ASSERT_EQ(first.role, si::Role::First);
  ASSERT_TRUE(first.listener) << first.error;
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the owner may read or write, and on Linux connecting to a socket file needs write
  // permission.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Inbox inbox;
  first.listener->on_hand_over(inbox.callback());
  si::HandOver mine{{"/usr/bin/zemlor-ostrel", "--flag", "zemlor://share/abc"}, "/home/someone"};
  auto second = si::claim(socket, mine);
  EXPECT_EQ(second.role, si::Role::HandedOver);
  EXPECT_FALSE(second.listener);
  // The second claim can return before the callback has run, so the Inbox is read only after this
  // wait.
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received[0], mine);

  auto third = si::claim(socket, {{"prog", "zemlor://d/x"}, "/"});
  EXPECT_EQ(third.role, si::Role::HandedOver);
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_EQ(inbox.received[1].args.back(), "zemlor://d/x");
}

TEST_F(SingleInstance, HandOversBeforeTheCallbackAreKeptInOrder) {
  auto first = si::claim(socket, {{"prog"}, "/"});
  ASSERT_TRUE(first.listener);
  EXPECT_EQ(si::claim(socket, {{"prog", "zemlor://a"}, "/"}).role, si::Role::HandedOver);
  EXPECT_EQ(si::claim(socket, {{"prog", "zemlor://b"}, "/"}).role, si::Role::HandedOver);
  Inbox inbox;
  // Both launches above were already answered with HandedOver, so the acknowledgement does not
  // depend on a callback being set; the listener holds what arrives until then.
  first.listener->on_hand_over(inbox.callback());
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_EQ(inbox.received[0].args.back(), "zemlor://a");
  EXPECT_EQ(inbox.received[1].args.back(), "zemlor://b");
}

TEST_F(SingleInstance, LaunchesAtTheSameMomentMakeExactlyOneInstance) {
  constexpr int kLaunches = 8;
  // Sized beforehand so that each thread writes only its own element and needs no lock. It also
  // outlives the threads, which keeps the winner's listener alive while the others claim.
  std::vector<si::Claim> claims(kLaunches);
  {
    // The jthreads join at the end of this block, so the counting below sees finished claims.
    std::vector<std::jthread> launches;
    for (int i = 0; i < kLaunches; ++i)
      launches.emplace_back([&, i] {
        claims[i] = si::claim(socket, {{"prog", "zemlor://" + std::to_string(i)}, "/"});
      });
  }
  int first = 0, handed_over = 0;
  for (auto& c : claims) {
    // A First without a listener is counted in neither total, so it would make the checks below
    // fail.
    if (c.role == si::Role::First && c.listener) ++first;
    if (c.role == si::Role::HandedOver) ++handed_over;
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(handed_over, kLaunches - 1);
}

TEST_F(SingleInstance, StaleSocketOfACrashedInstanceIsReplaced) {
  {
    // A socket file that nobody listens on any more, as a crash leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    // bind creates the file, and closing the descriptor does not remove it. As listen was never
    // called, a connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(socket));
  auto first = si::claim(socket, {{"prog"}, "/"});
  EXPECT_EQ(first.role, si::Role::First);
  ASSERT_TRUE(first.listener) << first.error;
  EXPECT_EQ(si::claim(socket, {{"prog"}, "/"}).role, si::Role::HandedOver);
}

TEST_F(SingleInstance, ReleaseFreesTheSocketForTheNextInstance) {
  auto old_instance = si::claim(socket, {{"prog"}, "/"});
  ASSERT_TRUE(old_instance.listener);
  old_instance.listener->release();
  EXPECT_FALSE(fs::exists(socket));

  // As after a restart: the new process becomes the instance while the old one still winds down.
  auto new_instance = si::claim(socket, {{"prog"}, "/"});
  EXPECT_EQ(new_instance.role, si::Role::First);
  ASSERT_TRUE(new_instance.listener);
  // Both instances used the same path, so a listener that removed the file by name when destroyed,
  // even after release, would delete the new instance's socket.
  old_instance.listener.reset();  // the old one ending must not take the new one's socket away
  EXPECT_TRUE(fs::exists(socket));
  EXPECT_EQ(si::claim(socket, {{"prog"}, "/"}).role, si::Role::HandedOver);
}

TEST_F(SingleInstance, ListenerThatNeverAnswersIsNotTakenForAHandOver) {
  // Something listens but never accepts: the launch must not claim it handed over.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // From here on a connect succeeds through the backlog even before accept, so connecting alone
  // proves nothing about a hand-over.
  ASSERT_EQ(::listen(fd, 4), 0);
  std::thread closer([fd] {
    // Accept and hang up without an acknowledgement, as an instance that dies mid-way would.
    int peer = ::accept(fd, nullptr, nullptr);
    char buf[256];
    // Takes in the whole message, until the launch stops sending or the read fails, so that only
    // the acknowledgement is missing.
    while (::read(peer, buf, sizeof buf) > 0) {}
    ::close(peer);
  });
  EXPECT_EQ(si::claim(socket, {{"prog", "zemlor://x"}, "/"}).role, si::Role::NoAnswer);
  closer.join();
  ::close(fd);
}

TEST_F(SingleInstance, PathThatCannotHoldASocketStillRunsAsFirst) {
  // 200 characters are a valid file name but do not fit the 108 bytes of sun_path on Linux. The
  // program must still start, only without a listener, and the error says why.
  auto first = si::claim(dir / std::string(200, 'x'), {{"prog"}, "/"});
  EXPECT_EQ(first.role, si::Role::First);
  EXPECT_FALSE(first.listener);
  EXPECT_FALSE(first.error.empty());
}

TEST_F(SingleInstance, AnotherUsersFilesCannotHangOrCaptureTheLaunch) {
  // In a shared folder another user can plant an open lock file under our name and hold its lock, and
  // leave a socket file of their own.
  constexpr uid_t kOther = 65534;
  ASSERT_NE(::getuid(), kOther);
  const fs::path lock = si::lock_path_for(socket);
  int held = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(held, 0);
  // The umask may have taken bits from the mode given to open, so it is set again here.
  ASSERT_EQ(::fchmod(held, 0666), 0);
  ASSERT_EQ(::fchown(held, kOther, kOther), 0) << "the test gives a file to another user: run it as root";
  // An flock belongs to the open file description, so it also conflicts with a separate open of
  // the same file within this process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  auto started = std::chrono::steady_clock::now();
  auto first = si::claim(socket, {{"prog"}, "/"});
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(first.role, si::Role::First);
  EXPECT_TRUE(first.listener) << first.error;
  EXPECT_LT(waited, std::chrono::seconds(60)) << "the launch waited on another user's lock";
  // Ends the listener so that its socket file is gone; the bind below fails if anything still
  // exists at that path.
  first.listener.reset();
  ::close(held);

  // A socket file of another user is neither connected to nor removed.
  int planted = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  ASSERT_EQ(::bind(planted, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(planted, 4), 0);
  // The planted socket is still listening and would accept a connection, so its owner is what the
  // claim has to go by.
  ASSERT_EQ(::chown(socket.c_str(), kOther, kOther), 0);
  auto refused = si::claim(socket, {{"prog", "zemlor://secret"}, "/"});
  EXPECT_EQ(refused.role, si::Role::First);
  EXPECT_FALSE(refused.listener);
  EXPECT_EQ(refused.error, "the socket belongs to another user: " + socket.string());
  EXPECT_TRUE(fs::exists(fs::symlink_status(socket)));
  pollfd p{planted, POLLIN, 0};
  // A waiting connection makes a listening socket readable, so 0 without any waiting means that
  // nobody connected.
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the hand-over reached another user's socket";
  ::close(planted);
}

TEST(SocketPath, RuntimeFolderOrTmp) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the setenv calls below may invalidate the pointer from getenv.
  std::string keep = saved ? saved : "";
  std::string name = "zemlor-ostrel-" + std::to_string(::getuid()) + ".sock";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
  EXPECT_EQ(si::default_socket_path(), fs::path("/run/user/77") / name);
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(si::default_socket_path(), fs::path("/tmp") / name);
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  // A relative folder is ignored like an empty or unset one, as it would name a different socket
  // for each working directory.
  EXPECT_EQ(si::default_socket_path(), fs::path("/tmp") / name);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(si::default_socket_path(), fs::path("/tmp") / name);
  EXPECT_EQ(si::lock_path_for("/run/user/77/" + name),
            fs::path("/run/user/77/zemlor-ostrel-" + std::to_string(::getuid()) + ".lock"));
  if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace ostrel
