// The SFTP jobs that write a remote file, against the run's OpenSSH server: a write that cannot finish
// must not cost the file it was to replace.

#include "agent_fixture.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <set>

namespace ostrel::agent {
namespace {

// The small-files port of the test server cannot write a file past its limit, as a full disk cannot: both
// jobs that write a file (one from the job's text, one from the storage) fail over a file that was there
// with the server's words, and the file keeps every byte, with no partial or temporary file beside it.
TEST_F(Agent, AFailedSftpWriteOrPutLeavesTheOldFileWholeAndNoTemporaryFile) {
  allow(true, true);
  const std::size_t limit = std::stoul(env_or_fail("OSTREL_SSH_SMALL_FILES_LIMIT"));
  const auto roomy = ssh_profile();
  const auto small = profile("ssh", Json{{"host", env_or_fail("OSTREL_SSH_HOST")},
                                         {"port", env_or_fail("OSTREL_SSH_SMALL_FILES_PORT")},
                                         {"username", env_or_fail("OSTREL_SSH_PASSWORD_USER")},
                                         {"password", env_or_fail("OSTREL_SSH_PASSWORD")}});
  const std::filesystem::path home = env_or_fail("OSTREL_SSH_PASSWORD_HOME");
  const std::string dir = testing::unique_name("sftpfull");
  auto done = [&](const char* kind, std::int64_t profile, const json& a) {
    auto out = run(kind, profile, a);
    EXPECT_EQ(out.status, "done") << kind << ": " << out.error.value_or("");
    return out.result;
  };
  auto on_disk = [&](const std::string& name) {
    std::ifstream in(home / dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(home / dir)) out.insert(e.path().filename().string());
    return out;
  };

  // The files are the SSH user's own, made through the server that has room: a big one in the storage,
  // and the old one, with a mode of its own.
  const std::string big(4 * limit, 'b');
  done("sftp_mkdir", roomy, json{{"path", dir}});
  done("sftp_write", roomy, json{{"path", dir + "/big"}, {"content", big}});
  const json stored = done("sftp_fetch", roomy, json{{"path", dir + "/big"}});
  ASSERT_FALSE(stored["fileId"].is_null()) << stored.dump();
  done("sftp_delete", roomy, json{{"path", dir + "/big"}});
  done("sftp_write", roomy, json{{"path", dir + "/old"}, {"content", "old content"}});
  ASSERT_EQ(::chmod((home / dir / "old").c_str(), 0640), 0);

  struct Case {
    const char* kind;
    json args;
  };
  const Case cases[] = {
      {"sftp_write", json{{"path", dir + "/old"}, {"content", big}}},
      {"sftp_put", json{{"path", dir + "/old"}, {"fileId", stored["fileId"]}}},
  };
  for (const auto& c : cases) {
    auto out = run(c.kind, small, c.args);
    EXPECT_EQ(out.status, "error") << c.kind;
    EXPECT_TRUE(out.error.value_or("").starts_with("Yazma hatası: ")) << c.kind << ": " << out.error.value_or("");
    const std::string now = on_disk("old");
    EXPECT_TRUE(now == "old content") << c.kind << ": the old file now holds " << now.size() << " bytes";
    EXPECT_EQ(names(), std::set<std::string>{"old"}) << c.kind << ": a partial or temporary file was left";
  }

  // Within the limit the file is replaced whole and keeps its mode.
  const std::string fits(limit / 2, 'f');
  done("sftp_write", small, json{{"path", dir + "/old"}, {"content", fits}});
  EXPECT_TRUE(on_disk("old") == fits) << "the file holds " << on_disk("old").size() << " bytes";
  EXPECT_EQ(std::filesystem::status(home / dir / "old").permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(names(), std::set<std::string>{"old"});
  std::filesystem::remove_all(home / dir);
}

// A write the server never answers (the open of a pipe nobody reads) ends with the job's limit: the
// connection is closed at the deadline, so the job's work ends then instead of waiting for good, and the
// folder holds nothing the job made.
TEST_F(Agent, AnSftpWritePastItsLimitEndsItsConnection) {
  allow(true, true);
  const auto ssh = ssh_profile();
  const std::filesystem::path home = env_or_fail("OSTREL_SSH_PASSWORD_HOME");
  const std::string dir = testing::unique_name("sftpstall");
  ASSERT_EQ(run("sftp_mkdir", ssh, json{{"path", dir}}).status, "done");
  const std::filesystem::path fifo = home / dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << std::strerror(errno);
  ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);  // the test's own umask aside: the SSH user may write it
  auto work_ends = [] {
    EXPECT_TRUE(testing::waited_for(
        "the job's work to end", [] { return running_work() == 0; }, std::chrono::seconds(3)));
  };
  auto out = run("sftp_write", ssh, json{{"path", dir + "/pipe"}, {"content", "never read"}}, 0, work_ends);
  EXPECT_EQ(out.error, "Zaman aşımı (5 sn)");
  // The server's SFTP process still waits in its open for a reader; one that comes lets it go.
  if (int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); reader >= 0) ::close(reader);
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(home / dir)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"pipe"});
  std::filesystem::remove_all(home / dir);
}

}  // namespace
}  // namespace ostrel::agent
