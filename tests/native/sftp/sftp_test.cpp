// SFTP sessions through the command table against the loopback OpenSSH server.

#include "platform/held_folder.h"
#include "relay.h"
#include "swapper.h"
#include "ssh_server.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "sftp/pool.h"
#include "sftp/session.h"
#include "sftp/state.h"
#include "sftp/stop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <random>

namespace ostrel::sftp {
namespace {

using namespace ssh_testing;
namespace fs = std::filesystem;

// Each test works in a folder of its own inside the key user's home, seen both on the server's disk
// (`remote_dir`, the same path) and through SFTP.
class SftpTest : public ::testing::Test {
 protected:
  SshTestApp app;
  fs::path remote_dir;
  fs::path local_dir;

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    remote_dir =
        fs::path(env("OSTREL_SSH_KEY_HOME")) / (std::string("sftp-") + info->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(remote_dir);
    fs::create_directories(remote_dir);
    give_to_key_user(remote_dir);
    local_dir = app.root / "local";
    fs::create_directories(local_dir);
    ASSERT_EQ(connect("s"), Result(nullptr));
  }
  void TearDown() override { fs::remove_all(remote_dir); }

  // Files made on the server's disk by the test belong to the key user, as if it had made them.
  void give_to_key_user(const fs::path& p) { run("chown -R " + env("OSTREL_SSH_KEY_USER") + " '" + p.string() + "'"); }

  Result connect(const std::string& id, ssh::ConnectArgs login = key_login("OSTREL_SSH_KEY_OPENSSH")) {
    json args = connect_json(login);
    args["sessionId"] = id;
    return dispatch(app, "sftp_connect", std::move(args));
  }
  Result call(const std::string& name, json args) {
    if (!args.contains("sessionId")) args["sessionId"] = "s";
    return dispatch(app, name, std::move(args));
  }
  std::string remote(const std::string& name) const { return (remote_dir / name).string(); }
};

TEST_F(SftpTest, RealpathOfDotIsTheLoginFolder) {
  EXPECT_EQ(call("sftp_realpath", {{"path", "."}}), Result(env("OSTREL_SSH_KEY_HOME")));
  auto missing = call("sftp_realpath", {{"path", remote("no/such/thing")}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Yol çözülemedi: ")) << missing.error();
}

TEST_F(SftpTest, ListingSkipsDotEntriesAndReportsTypesSizesAndModes) {
  write_file(remote_dir / "file with spaces.txt", "hello");
  fs::create_directory(remote_dir / "sub dir");
  fs::create_directory_symlink(remote_dir / "sub dir", remote_dir / "link to dir");
  write_file(remote_dir / std::string("bad-\xff\xfe-name"), "x");
  ::chmod((remote_dir / "file with spaces.txt").c_str(), 0640);
  struct stat st {};
  ::stat((remote_dir / "file with spaces.txt").c_str(), &st);
  give_to_key_user(remote_dir);

  auto listed = call("sftp_list", {{"path", remote_dir.string()}});
  ASSERT_TRUE(listed) << listed.error();
  std::map<std::string, json> by_name;
  for (const auto& e : *listed) {
    std::vector<std::string> keys;
    for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected{"name", "is_dir", "size", "mtime", "permissions"};
    if (e.contains("nameRaw")) expected.insert(expected.begin() + 1, "nameRaw");  // only beside a repaired name
    EXPECT_EQ(keys, expected);
    by_name[e["name"]] = e;
  }
  ASSERT_EQ(by_name.size(), 4u) << listed->dump();
  const json& file = by_name["file with spaces.txt"];
  EXPECT_EQ(file["is_dir"], false);
  EXPECT_EQ(file["size"], 5);
  EXPECT_EQ(file["permissions"], 0100640);
  EXPECT_EQ(file["mtime"], static_cast<std::uint64_t>(st.st_mtime));
  EXPECT_EQ(by_name["sub dir"]["is_dir"], true);
  EXPECT_EQ(by_name["link to dir"]["is_dir"], false) << "a link to a folder is not a folder";
  // Bytes that are not UTF-8 reach the page replaced, not as an error, and with the name's own bytes.
  ASSERT_TRUE(by_name.contains("bad-\xef\xbf\xbd\xef\xbf\xbd-name")) << listed->dump();
  EXPECT_EQ(by_name["bad-\xef\xbf\xbd\xef\xbf\xbd-name"]["nameRaw"], "6261642dfffe2d6e616d65");
  EXPECT_FALSE(file.contains("nameRaw"));

  auto not_dir = call("sftp_list", {{"path", remote("file with spaces.txt")}});
  ASSERT_FALSE(not_dir);
  EXPECT_TRUE(not_dir.error().starts_with("Listelenemedi: ")) << not_dir.error();
}

TEST_F(SftpTest, ManyEntriesAreAllListedOnce) {
  for (int i = 0; i < 700; ++i) write_file(remote_dir / ("entry-" + std::to_string(i)), "");
  give_to_key_user(remote_dir);
  auto listed = call("sftp_list", {{"path", remote_dir.string()}});
  ASSERT_TRUE(listed) << listed.error();
  std::set<std::string> names;
  for (const auto& e : *listed) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(listed->size(), 700u);
  EXPECT_EQ(names.size(), 700u);
}

TEST_F(SftpTest, UploadAndDownloadKeepEveryByte) {
  std::string content;
  std::mt19937 rng(3);
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) content += static_cast<char>(rng());
  write_file(local_dir / "in.bin", content);
  ASSERT_EQ(
      call("sftp_upload", {{"localPath", (local_dir / "in.bin").string()}, {"remotePath", remote("up load.bin")}}),
      Result(nullptr));
  EXPECT_EQ(read_file(remote_dir / "up load.bin"), content);
  ASSERT_EQ(
      call("sftp_download", {{"remotePath", remote("up load.bin")}, {"localPath", (local_dir / "out.bin").string()}}),
      Result(nullptr));
  EXPECT_EQ(read_file(local_dir / "out.bin"), content);
  // The download went through a temporary name: nothing but the two files is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(local_dir), {}), 2);

  // Uploading over an existing file empties it first; an empty file sends no data.
  write_file(local_dir / "empty", "");
  ASSERT_EQ(call("sftp_upload", {{"localPath", (local_dir / "empty").string()}, {"remotePath", remote("up load.bin")}}),
            Result(nullptr));
  EXPECT_EQ(fs::file_size(remote_dir / "up load.bin"), 0u);
  ASSERT_EQ(
      call("sftp_download", {{"remotePath", remote("up load.bin")}, {"localPath", (local_dir / "out.bin").string()}}),
      Result(nullptr));
  EXPECT_EQ(fs::file_size(local_dir / "out.bin"), 0u);
}

// A download reads up to the size the server states and once past it; a file that is longer than it says
// (the kernel's files state 0 bytes) is still read to its end.
TEST_F(SftpTest, AFileLongerThanItsStatedSizeIsReadToItsEnd) {
  ASSERT_EQ(fs::file_size("/proc/version"), 0u);
  ASSERT_EQ(call("sftp_download", {{"remotePath", "/proc/version"}, {"localPath", (local_dir / "version").string()}}),
            Result(nullptr));
  EXPECT_EQ(read_file(local_dir / "version"), read_file("/proc/version"));
  EXPECT_FALSE(read_file(local_dir / "version").empty());
}

// A name as long as a name may be (255 bytes) goes both ways: the temporary file beside it takes a
// shortened name of its own.
TEST_F(SftpTest, TheLongestNamesGoBothWays) {
  const std::string name(255, 'n');
  write_file(local_dir / name, "long name");
  ASSERT_EQ(call("sftp_upload", {{"localPath", (local_dir / name).string()}, {"remotePath", remote(name)}}),
            Result(nullptr));
  EXPECT_EQ(read_file(remote_dir / name), "long name");
  fs::remove(local_dir / name);
  ASSERT_EQ(call("sftp_download", {{"remotePath", remote(name)}, {"localPath", (local_dir / name).string()}}),
            Result(nullptr));
  EXPECT_EQ(read_file(local_dir / name), "long name");
  EXPECT_EQ(std::distance(fs::directory_iterator(local_dir), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(remote_dir), {}), 1);
}

TEST_F(SftpTest, TransferFailuresAnswerTheirTextsAndLeaveFilesAlone) {
  write_file(remote_dir / "kept", "remote content");
  give_to_key_user(remote_dir);
  write_file(local_dir / "target", "local content");
  struct Case {
    const char* command;
    json args;
    const char* prefix;
  } cases[] = {
      {"sftp_upload",
       {{"localPath", (local_dir / "missing").string()}, {"remotePath", remote("kept")}},
       "Yerel dosya okunamadı: "},
      {"sftp_upload", {{"localPath", local_dir.string()}, {"remotePath", remote("kept")}}, "Yerel dosya okunamadı: "},
      {"sftp_upload",
       {{"localPath", (local_dir / "target").string()}, {"remotePath", remote("no-dir/x")}},
       "Dosya oluşturulamadı: "},
      {"sftp_download",
       {{"remotePath", remote("missing")}, {"localPath", (local_dir / "target").string()}},
       "Dosya açılamadı: "},
      {"sftp_download",
       {{"remotePath", remote_dir.string()}, {"localPath", (local_dir / "target").string()}},
       "Okuma hatası: "},
      {"sftp_download",
       {{"remotePath", remote("kept")}, {"localPath", (local_dir / "no-dir" / "x").string()}},
       "Diske yazılamadı: "},
  };
  for (const auto& c : cases) {
    auto got = call(c.command, c.args);
    ASSERT_FALSE(got) << c.command << " " << c.args.dump();
    EXPECT_TRUE(got.error().starts_with(c.prefix)) << c.args.dump() << ": " << got.error();
  }
  EXPECT_EQ(read_file(remote_dir / "kept"), "remote content");
  EXPECT_EQ(read_file(local_dir / "target"), "local content");
  EXPECT_EQ(std::distance(fs::directory_iterator(local_dir), {}), 1) << "a temporary file was left";
}

// The small-files port of the test server cannot write past its size limit, as a full disk cannot: the
// upload fails with the server's words, a file that was there before keeps every byte and its mode, a new
// one is not left half-written under the target's name, and no temporary file stays behind.
TEST_F(SftpTest, AFailedUploadLeavesTheOldFileWholeAndNoPartialFile) {
  const std::size_t limit = std::stoul(env("OSTREL_SSH_SMALL_FILES_LIMIT"));
  auto login = key_login("OSTREL_SSH_KEY_OPENSSH");
  login.port = static_cast<std::uint16_t>(std::stoi(env("OSTREL_SSH_SMALL_FILES_PORT")));
  ASSERT_EQ(connect("small", login), Result(nullptr));
  write_file(local_dir / "big", std::string(4 * limit, 'b'));
  write_file(local_dir / "fits", std::string(limit / 2, 'f'));
  write_file(remote_dir / "old", "old content");
  ::chmod((remote_dir / "old").c_str(), 0604);
  give_to_key_user(remote_dir);
  auto upload = [&](const fs::path& from, const char* target) {
    return call("sftp_upload", {{"sessionId", "small"}, {"localPath", from.string()}, {"remotePath", remote(target)}});
  };
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(remote_dir)) out.insert(e.path().filename().string());
    return out;
  };

  for (const char* target : {"new", "old"}) {
    auto up = upload(local_dir / "big", target);
    ASSERT_FALSE(up) << target;
    EXPECT_TRUE(up.error().starts_with("Yazma hatası: ")) << up.error();
  }
  EXPECT_EQ(read_file(remote_dir / "old"), "old content");
  EXPECT_EQ(fs::status(remote_dir / "old").permissions(), fs::perms(0604));
  EXPECT_EQ(names(), std::set<std::string>{"old"}) << "a partial or temporary file was left";

  // The session still works; a file within the limit replaces the old one whole and keeps its mode.
  ASSERT_EQ(upload(local_dir / "fits", "old"), Result(nullptr));
  EXPECT_EQ(read_file(remote_dir / "old"), std::string(limit / 2, 'f'));
  EXPECT_EQ(fs::status(remote_dir / "old").permissions(), fs::perms(0604));
  EXPECT_EQ(names(), std::set<std::string>{"old"});
}

// An upload through a symbolic link writes the file it points to, and the link stays a link.
TEST_F(SftpTest, AnUploadThroughALinkReplacesTheFileItPointsTo) {
  fs::create_directory(remote_dir / "real");
  write_file(remote_dir / "real" / "config", "old");
  fs::create_symlink("real/config", remote_dir / "link");
  give_to_key_user(remote_dir);
  write_file(local_dir / "new", "new content");
  ASSERT_EQ(call("sftp_upload", {{"localPath", (local_dir / "new").string()}, {"remotePath", remote("link")}}),
            Result(nullptr));
  EXPECT_TRUE(fs::is_symlink(remote_dir / "link"));
  EXPECT_EQ(read_file(remote_dir / "real" / "config"), "new content");
  EXPECT_EQ(std::distance(fs::directory_iterator(remote_dir / "real"), {}), 1);
}

// A folder the user may not write, holding a file they may: no file can be made beside it, so the upload
// writes the file itself, as it always did.
TEST_F(SftpTest, AnUploadIntoAFolderTheUserMayNotWriteStillReplacesAFileTheyMay) {
  fs::create_directory(remote_dir / "locked");
  write_file(remote_dir / "locked" / "settings", "old");
  give_to_key_user(remote_dir);
  ::chmod((remote_dir / "locked").c_str(), 0555);
  write_file(local_dir / "new", "new settings");
  auto upload = [&](const char* target) {
    return call("sftp_upload", {{"localPath", (local_dir / "new").string()}, {"remotePath", remote(target)}});
  };
  auto replaced = upload("locked/settings");
  auto made = upload("locked/other");  // a new file there is refused, as the folder refuses it
  ::chmod((remote_dir / "locked").c_str(), 0755);
  EXPECT_EQ(replaced, Result(nullptr));
  EXPECT_EQ(read_file(remote_dir / "locked" / "settings"), "new settings");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("Dosya oluşturulamadı: ")) << made.error();
  EXPECT_EQ(std::distance(fs::directory_iterator(remote_dir / "locked"), {}), 1);
}

struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

// A request that gets no answer fails once its time limit has passed (10 s; a short one here), and
// the session's other commands then fail at once instead of waiting behind it.
TEST_F(SftpTest, ARequestToAStalledServerEndsAndTheSessionFailsCleanlyAfterwards) {
  sftp_testing::Relay relay(port());
  auto login = key_login("OSTREL_SSH_KEY_OPENSSH");
  login.port = relay.port();
  ASSERT_EQ(connect("stalled", login), Result(nullptr));
  ASSERT_TRUE(call("sftp_list", {{"sessionId", "stalled"}, {"path", remote_dir.string()}}));
  ASSERT_TRUE(app.state<SftpState>().sessions.with(
      "stalled", [](auto& session) { session->request_limit = std::chrono::milliseconds(1500); }));

  relay.stall();
  auto listing = std::async(std::launch::async, [&] {
    return call("sftp_list", {{"sessionId", "stalled"}, {"path", remote_dir.string()}});
  });
  auto waiting = std::async(std::launch::async, [&] {
    return call("sftp_mkdir", {{"sessionId", "stalled"}, {"path", remote("made")}});
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  const bool ended = listing.wait_until(deadline) == std::future_status::ready &&
                     waiting.wait_until(deadline) == std::future_status::ready;
  if (!ended) {
    relay.cut();  // the hung calls end once their connection is gone, and the test can report
    listing.wait();
    waiting.wait();
    FAIL() << "a request to the stalled server did not end";
  }
  auto listed = listing.get();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Listelenemedi: " + std::string(kRequestTimedOut)) << listed.error();
  auto made = waiting.get();
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("Klasör oluşturulamadı: ")) << made.error();
  EXPECT_FALSE(fs::exists(remote_dir / "made"));
  // Later commands fail at once with the same reason; a new session under the id works again.
  EXPECT_EQ(call("sftp_realpath", {{"sessionId", "stalled"}, {"path", "."}}),
            Result(std::unexpected("Yol çözülemedi: " + std::string(kRequestTimedOut))));
  ASSERT_EQ(connect("stalled"), Result(nullptr));
  EXPECT_TRUE(call("sftp_realpath", {{"sessionId", "stalled"}, {"path", "."}}));
}

// A transfer does not hold up the session's other commands: while an upload reads a local pipe that is
// still being written, a listing and a folder made on the same session complete.
TEST_F(SftpTest, ATransferInProgressDoesNotHoldUpTheSessionsOtherCommands) {
  const fs::path pipe = local_dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opened for reading and writing, the pipe never blocks this side, and its reader sees no end until it
  // is closed here.
  FdGuard writer{::open(pipe.c_str(), O_RDWR | O_CLOEXEC)};
  ASSERT_GE(writer.fd, 0);
  const std::string first(48 * 1024, 'a'), rest(512 * 1024, 'b');
  ASSERT_EQ(::write(writer.fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  auto transfer = std::async(std::launch::async, [&] {
    return call("sftp_upload", {{"localPath", pipe.string()}, {"remotePath", remote("piped")}});
  });
  // The first bytes have arrived (in the file that takes the target's place at the end): the transfer is
  // under way.
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : fs::directory_iterator(remote_dir))
      if (e.path().filename().string().starts_with("piped") && e.file_size() > 0) return true;
    return false;
  }));
  auto others = std::async(std::launch::async, [&] {
    auto listed = call("sftp_list", {{"path", remote_dir.string()}});
    auto made = call("sftp_mkdir", {{"path", remote("made meanwhile")}});
    return std::pair{listed, made};
  });
  const bool finished = others.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
  // The transfer cannot have ended: the pipe is still open here.
  EXPECT_NE(transfer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  ASSERT_EQ(::write(writer.fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ::close(std::exchange(writer.fd, -1));
  ASSERT_EQ(transfer.get(), Result(nullptr));
  EXPECT_EQ(read_file(remote_dir / "piped"), first + rest);
  ASSERT_TRUE(finished) << "the listing waited for the transfer";
  auto [listed, made] = others.get();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(made, Result(nullptr));
  EXPECT_TRUE(fs::is_directory(remote_dir / "made meanwhile"));
}

// Transfers reuse their connections: every connection through the relay is one login on the server. A
// run of transfers one after the other logs in once beside the session's own login, and transfers sent
// together log in at most once for each connection of the session's small pool.
TEST_F(SftpTest, ManyTransfersLogInAFewTimesNotOncePerFile) {
  sftp_testing::Relay relay(port());
  auto login = key_login("OSTREL_SSH_KEY_OPENSSH");
  login.port = relay.port();
  ASSERT_EQ(connect("counted", login), Result(nullptr));
  ASSERT_EQ(relay.accepted(), 1);
  auto args = [&](json a) {
    a["sessionId"] = "counted";
    return a;
  };
  for (int i = 0; i < 20; ++i) {
    const std::string name = "small-" + std::to_string(i);
    write_file(local_dir / name, "content " + std::to_string(i));
    ASSERT_EQ(call("sftp_upload", args({{"localPath", (local_dir / name).string()}, {"remotePath", remote(name)}})),
              Result(nullptr));
    ASSERT_EQ(call("sftp_download",
                   args({{"remotePath", remote(name)}, {"localPath", (local_dir / (name + ".back")).string()}})),
              Result(nullptr));
    EXPECT_EQ(read_file(local_dir / (name + ".back")), "content " + std::to_string(i));
  }
  EXPECT_EQ(relay.accepted(), 2) << "40 transfers one after the other";

  std::vector<std::future<Result>> together;
  for (int i = 0; i < 12; ++i)
    together.push_back(std::async(std::launch::async, [&, i] {
      return call("sftp_download", args({{"remotePath", remote("small-" + std::to_string(i))},
                                         {"localPath", (local_dir / ("together-" + std::to_string(i))).string()}}));
    }));
  for (auto& t : together) EXPECT_EQ(t.get(), Result(nullptr));
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(read_file(local_dir / ("together-" + std::to_string(i))), "content " + std::to_string(i));
  EXPECT_LE(relay.accepted(), 1 + static_cast<int>(kTransferConnections)) << "12 transfers at once";
  // Closing the session ends its transfer connections too.
  ASSERT_EQ(call("sftp_close", {{"sessionId", "counted"}}), Result(nullptr));
  EXPECT_TRUE(eventually([&] { return relay.open() == 0; })) << relay.open() << " connections still open";
}

// A download stopped by its transfer id ends at once, not when its file is through: the partial file goes,
// nothing lands under the target's name, and the session serves the next download.
TEST_F(SftpTest, AStoppedDownloadEndsAndLeavesNoFile) {
  sftp_testing::Relay relay(port());
  auto login = key_login("OSTREL_SSH_KEY_OPENSSH");
  login.port = relay.port();
  ASSERT_EQ(connect("slow", login), Result(nullptr));
  const std::string content(8 * 1024 * 1024, 'x');
  write_file(remote_dir / "big", content);
  give_to_key_user(remote_dir);
  // 8 MiB at 256 KiB a second take half a minute.
  relay.slow_down(256 * 1024);
  const fs::path target = local_dir / "big";
  auto download = std::async(std::launch::async, [&] {
    return call(
        "sftp_download",
        {{"sessionId", "slow"}, {"remotePath", remote("big")}, {"localPath", target.string()}, {"transferId", "t-1"}});
  });
  auto partial = [&] {
    for (const auto& e : fs::directory_iterator(local_dir))
      if (e.path().filename().string().starts_with("big.")) return e.path();
    return fs::path();
  };
  ASSERT_TRUE(eventually([&] {
    auto p = partial();
    return !p.empty() && fs::file_size(p) > 0;
  })) << "the download did not start";
  EXPECT_EQ(call("sftp_cancel", {{"transferId", "t-1"}}), Result(nullptr));
  ASSERT_EQ(download.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the stopped download ran on";
  EXPECT_EQ(download.get(), Result(std::unexpected(std::string(kTransferStopped))));
  EXPECT_EQ(partial(), fs::path()) << "the partial file stayed";
  EXPECT_FALSE(fs::exists(target));
  // Stopping an id that names no transfer (any more) is no failure.
  EXPECT_EQ(call("sftp_cancel", {{"transferId", "t-1"}}), Result(nullptr));

  relay.slow_down(0);
  ASSERT_EQ(call("sftp_download", {{"sessionId", "slow"},
                                   {"remotePath", remote("big")},
                                   {"localPath", target.string()},
                                   {"transferId", "t-2"}}),
            Result(nullptr));
  EXPECT_EQ(read_file(target), content);
}

TEST_F(SftpTest, FolderAndNameOperations) {
  ASSERT_EQ(call("sftp_mkdir", {{"path", remote("new folder")}}), Result(nullptr));
  EXPECT_TRUE(fs::is_directory(remote_dir / "new folder"));
  write_file(remote_dir / "new folder" / "inside", "x");
  give_to_key_user(remote_dir);

  struct Case {
    const char* command;
    json args;
    const char* failure;  // null: succeeds
  } cases[] = {
      {"sftp_mkdir", {{"path", remote("a/b")}}, "Klasör oluşturulamadı: "},
      {"sftp_remove", {{"path", remote("new folder")}, {"isDir", true}}, "Silinemedi: "},
      {"sftp_remove", {{"path", remote("new folder")}, {"isDir", false}}, "Silinemedi: "},
      {"sftp_rename", {{"from", remote("missing")}, {"to", remote("other")}}, "Yeniden adlandırılamadı: "},
      {"sftp_rename", {{"from", remote("new folder/inside")}, {"to", remote("moved")}}, nullptr},
      {"sftp_remove", {{"path", remote("moved")}, {"isDir", false}}, nullptr},
      {"sftp_remove", {{"path", remote("new folder")}, {"isDir", true}}, nullptr},
  };
  for (const auto& c : cases) {
    auto got = call(c.command, c.args);
    if (!c.failure) {
      EXPECT_EQ(got, Result(nullptr)) << c.args.dump();
      continue;
    }
    ASSERT_FALSE(got) << c.args.dump();
    EXPECT_TRUE(got.error().starts_with(c.failure)) << c.args.dump() << ": " << got.error();
  }
  EXPECT_FALSE(fs::exists(remote_dir / "new folder"));
  EXPECT_FALSE(fs::exists(remote_dir / "moved"));
}

// A name that is not UTF-8 is listed with its bytes in hex; every command that takes a path takes those
// bytes back (`<argument>Raw`), inside a folder whose own name is not UTF-8 too.
TEST_F(SftpTest, NamesThatAreNotUtf8RoundTripByTheirBytes) {
  const std::string dir_name = "dir-\xff";
  const fs::path dir = remote_dir / dir_name;
  fs::create_directory(dir);
  write_file(dir / "f-\xfe.txt", "raw bytes");
  give_to_key_user(remote_dir);
  auto raw = [&](const std::string& path) { return text::to_hex(path); };
  auto names_in = [&](json args) {
    std::map<std::string, json> out;
    auto listed = call("sftp_list", std::move(args));
    EXPECT_TRUE(listed) << listed.error();
    if (listed)
      for (const auto& e : *listed) out[e["name"]] = e;
    return out;
  };

  auto top = names_in({{"path", remote_dir.string()}});
  ASSERT_EQ(top.size(), 1u);
  const json& listed_dir = top.begin()->second;
  EXPECT_EQ(listed_dir["name"], "dir-\xef\xbf\xbd");
  EXPECT_EQ(listed_dir["nameRaw"], raw(dir_name));
  EXPECT_EQ(listed_dir["is_dir"], true);

  // The folder's path, put together from its parent's text and the entry's bytes.
  const std::string dir_raw = raw(remote_dir.string() + "/") + listed_dir["nameRaw"].get<std::string>();
  EXPECT_EQ(dir_raw, raw(dir.string()));
  auto inside = names_in({{"path", "ignored when pathRaw is given"}, {"pathRaw", dir_raw}});
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside.begin()->second["nameRaw"], raw("f-\xfe.txt"));
  EXPECT_EQ(inside.begin()->second["size"], 9);

  const std::string file_raw = raw((dir / "f-\xfe.txt").string());
  ASSERT_EQ(call("sftp_download",
                 {{"remotePath", "x"}, {"remotePathRaw", file_raw}, {"localPath", (local_dir / "got").string()}}),
            Result(nullptr));
  EXPECT_EQ(read_file(local_dir / "got"), "raw bytes");

  write_file(local_dir / "up", "uploaded");
  ASSERT_EQ(call("sftp_upload", {{"localPath", (local_dir / "up").string()},
                                 {"remotePath", "x"},
                                 {"remotePathRaw", raw((dir / "u-\xfd").string())}}),
            Result(nullptr));
  EXPECT_EQ(read_file(dir / "u-\xfd"), "uploaded");

  ASSERT_EQ(call("sftp_mkdir", {{"path", "x"}, {"pathRaw", raw((dir / "sub-\xfb").string())}}), Result(nullptr));
  EXPECT_TRUE(fs::is_directory(dir / "sub-\xfb"));

  // Renamed from bytes to bytes, and from bytes to a text name.
  ASSERT_EQ(call("sftp_rename",
                 {{"from", "x"}, {"fromRaw", file_raw}, {"to", "y"}, {"toRaw", raw((dir / "g-\xfc").string())}}),
            Result(nullptr));
  EXPECT_EQ(read_file(dir / "g-\xfc"), "raw bytes");
  EXPECT_FALSE(fs::exists(dir / "f-\xfe.txt"));
  ASSERT_EQ(call("sftp_rename", {{"from", "x"}, {"fromRaw", raw((dir / "u-\xfd").string())}, {"to", remote("plain")}}),
            Result(nullptr));
  EXPECT_EQ(read_file(remote_dir / "plain"), "uploaded");

  ASSERT_EQ(call("sftp_remove", {{"path", "x"}, {"pathRaw", raw((dir / "g-\xfc").string())}, {"isDir", false}}),
            Result(nullptr));
  ASSERT_EQ(call("sftp_remove", {{"path", "x"}, {"pathRaw", raw((dir / "sub-\xfb").string())}, {"isDir", true}}),
            Result(nullptr));
  ASSERT_EQ(call("sftp_remove", {{"path", "x"}, {"pathRaw", dir_raw}, {"isDir", true}}), Result(nullptr));
  EXPECT_FALSE(fs::exists(dir));

  // What is not hex is refused before anything is asked of the server.
  for (const char* bad : {"f", "zz"}) {
    auto got = call("sftp_remove", {{"path", remote("plain")}, {"pathRaw", bad}, {"isDir", false}});
    ASSERT_FALSE(got) << bad;
    EXPECT_NE(got.error().find("pathRaw"), std::string::npos) << got.error();
  }
  EXPECT_TRUE(fs::exists(remote_dir / "plain"));
}

TEST_F(SftpTest, SessionTable) {
  const std::string unknown = "SFTP oturumu bulunamadı";
  for (const char* command : {"sftp_realpath", "sftp_list", "sftp_mkdir"})
    EXPECT_EQ(call(command, {{"sessionId", "none"}, {"path", "."}}), Result(std::unexpected(unknown))) << command;
  // An unknown session does not even read the local file.
  EXPECT_EQ(call("sftp_upload", {{"sessionId", "none"}, {"localPath", "/nonexistent"}, {"remotePath", "x"}}),
            Result(std::unexpected(unknown)));
  EXPECT_EQ(call("sftp_close", {{"sessionId", "none"}}), Result(nullptr));

  // A failed replacement keeps the open session.
  auto bad = key_login("OSTREL_SSH_KEY_OPENSSH");
  bad.username = "nobody-here";
  EXPECT_FALSE(connect("s", bad));
  EXPECT_TRUE(call("sftp_realpath", {{"path", "."}}));
  // A successful one replaces it.
  ASSERT_EQ(connect("s", password_login()), Result(nullptr));
  EXPECT_EQ(call("sftp_realpath", {{"path", "."}}), Result(env("OSTREL_SSH_PASSWORD_HOME")));

  EXPECT_EQ(call("sftp_close", {{"sessionId", "s"}}), Result(nullptr));
  EXPECT_EQ(call("sftp_realpath", {{"path", "."}}), Result(std::unexpected(unknown)));
}

// libssh serves one thread at a time: commands sent together on one session take turns and all complete.
TEST_F(SftpTest, CommandsSentTogetherOnOneSessionAllComplete) {
  std::string content(8 * 1024 * 1024, 'z');
  write_file(remote_dir / "big", content);
  give_to_key_user(remote_dir);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      auto local = (local_dir / ("copy-" + std::to_string(i))).string();
      if (call("sftp_download", {{"remotePath", remote("big")}, {"localPath", local}})) ++ok;
      if (call("sftp_list", {{"path", remote_dir.string()}})) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(read_file(local_dir / ("copy-" + std::to_string(i))), content);
}

}  // namespace
}  // namespace ostrel::sftp

namespace ostrel::sftp {
namespace {

// A download folder shared with another local user (anyone may write in it): the other user swaps the
// folder a download goes into for a link to the user's private folder, again and again, while downloads
// run. Whatever each download answers, nothing lands in the private folder, no temporary file stays
// anywhere, and a download answered done is in the folder it was sent to.
TEST_F(SftpTest, DownloadsIntoAFolderSwappedForALinkNeverLandBehindIt) {
  const std::string content(256 * 1024, 'd');
  write_file(remote_dir / "report.bin", content);
  give_to_key_user(remote_dir);
  const fs::path shared = local_dir / "shared", private_dir = local_dir / "private";
  fs::create_directories(shared);
  fs::create_directories(private_dir);
  fs::permissions(shared, fs::perms::all);
  std::vector<int> done;
  {
    testing::Swapper swapper(shared / "inbox", private_dir);
    for (int i = 0; i < 40; ++i) {
      const auto target = shared / "inbox" / ("report-" + std::to_string(i) + ".bin");
      if (call("sftp_download", {{"remotePath", remote("report.bin")}, {"localPath", target.string()}}))
        done.push_back(i);
    }
  }
  std::vector<std::string> landed;
  for (const auto& e : fs::directory_iterator(private_dir)) landed.push_back(e.path().filename());
  EXPECT_TRUE(landed.empty()) << landed.size() << " entries in the private folder, the first " << landed.front();
  for (int i : done) {
    const auto placed = shared / "inbox" / ("report-" + std::to_string(i) + ".bin");
    EXPECT_TRUE(read_file(placed) == content) << "download " << i << " was answered done, and is not in place";
  }
  for (const auto& e : fs::directory_iterator(shared / "inbox"))
    EXPECT_EQ(e.path().filename().string().find("zemlor-tmp"), std::string::npos) << e.path();
}

// In the shared folder, a target that is no regular file of the user's own is not written over, and a
// link planted where the user's upload source was is not read.
TEST_F(SftpTest, ALocalEntryThatIsNotTheUsersOwnFileIsLeftAlone) {
  write_file(remote_dir / "r.txt", "remote");
  give_to_key_user(remote_dir);
  const fs::path shared = local_dir / "shared";
  fs::create_directories(shared / "folder");
  ASSERT_EQ(::mkfifo((shared / "pipe").c_str(), 0600), 0);
  write_file(local_dir / "key", "private key");
  fs::create_symlink(local_dir / "key", shared / "upload.txt");
  const bool as_root = ::geteuid() == 0;
  write_file(shared / "theirs.txt", "theirs");
  if (as_root) ASSERT_EQ(::chown((shared / "theirs.txt").c_str(), 54321, 54321), 0);

  for (const char* name : {"pipe", "theirs.txt"}) {
    if (std::string(name) == "theirs.txt" && !as_root) continue;  // only root can give a file away
    const auto target = shared / name;
    EXPECT_EQ(call("sftp_download", {{"remotePath", remote("r.txt")}, {"localPath", target.string()}}),
              Result(std::unexpected("Diske yazılamadı: " + held::not_own_file_text(target.string()))))
        << name;
  }
  EXPECT_TRUE(fs::is_fifo(shared / "pipe"));
  EXPECT_EQ(read_file(shared / "theirs.txt"), "theirs");
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), {}), 4) << "no temporary file stays";

  const auto source = shared / "upload.txt";
  EXPECT_EQ(call("sftp_upload", {{"localPath", source.string()}, {"remotePath", remote("sent.txt")}}),
            Result(std::unexpected(std::string("Yerel dosya okunamadı: Too many levels of symbolic links"))));
  EXPECT_FALSE(fs::exists(remote_dir / "sent.txt"));
}

}  // namespace
}  // namespace ostrel::sftp
