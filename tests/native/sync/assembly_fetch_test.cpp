// Fetching versions during a pull: block assembly from the local copy, whole downloads that break off
// or stall, content that is not the version's, and local write failures that skip one change.

#include "puller_fixture.h"
#include "wait.h"

#include "sync/assembly.h"

#include <future>
#include <random>
#include <thread>

namespace ostrel::sync_testing {
namespace {

namespace fs = std::filesystem;

std::string pattern(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

TEST(AssemblyTempNames, KeepTheExtensionForTheFetchAndReplaceItForTheDownload) {
  const std::pair<const char*, const char*> fetch[] = {
      {"/d/report.pdf", "/d/report.pdf.zemlor-tmp"},
      {"/d/archive.tar.gz", "/d/archive.tar.gz.zemlor-tmp"},
      {"/d/Makefile", "/d/Makefile..zemlor-tmp"},
      {"/d/.bashrc", "/d/.bashrc..zemlor-tmp"},
  };
  for (const auto& [target, temp] : fetch) EXPECT_EQ(sync::fetch_temp_path(target), fs::path(temp)) << target;
  const std::pair<const char*, const char*> download[] = {
      {"/d/report.pdf", "/d/report.zemlor-tmp"},
      {"/d/Makefile", "/d/Makefile.zemlor-tmp"},
      {"/d/archive.tar.gz", "/d/archive.tar.zemlor-tmp"},
  };
  for (const auto& [target, temp] : download) EXPECT_EQ(sync::download_temp_path(target), fs::path(temp)) << target;
}

TEST(AssemblyTempNames, FitWithin255BytesWhateverTheName) {
  for (std::size_t length : {240u, 244u, 245u, 250u, 255u}) {
    const fs::path target = fs::path("/d") / (std::string(length - 4, 'u') + ".txt");
    for (const fs::path& temp : {sync::fetch_temp_path(target), sync::download_temp_path(target)}) {
      EXPECT_EQ(temp.parent_path(), "/d") << length;
      EXPECT_LE(temp.filename().native().size(), 255u) << length;
      EXPECT_TRUE(temp.filename().native().ends_with(".zemlor-tmp")) << temp;
    }
  }
  // Two long names beside each other get temporary names of their own.
  EXPECT_NE(sync::fetch_temp_path("/d/" + std::string(251, 'a') + ".txt"),
            sync::fetch_temp_path("/d/" + std::string(251, 'b') + ".txt"));
}

TEST_F(PullerTest, OneChangedBlockOfA12MiBFileFetchesThatBlockAlone) {
  std::string v1 = pattern(12u << 20, 1);
  seed_own("Belgeler/buyuk.bin", v1);
  service().forget_requests();
  ASSERT_TRUE(pull());
  ASSERT_EQ(read_file(root_ / "buyuk.bin"), v1);
  EXPECT_EQ(count_requests("/api/sync/versions/"), 1u) << "the first version comes whole";
  EXPECT_EQ(count_requests("/api/sync/blocks/"), 0u);
  auto r = row(own_, "Belgeler/buyuk.bin");
  ASSERT_TRUE(r && r->blocks);
  EXPECT_EQ(sync::split_blocks(*r->blocks).size(), 3u);

  std::string v2 = v1;
  for (std::size_t i = 0; i < 100; ++i) v2[(5u << 20) + i] ^= 0x5a;  // inside the second block
  auto second = seed_own("Belgeler/buyuk.bin", v2);
  service().forget_requests();
  device_.app.events.clear();
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "buyuk.bin"), v2);
  EXPECT_FALSE(fs::exists(root_ / "buyuk.bin.zemlor-tmp"));
  auto blocks = requested("/api/sync/blocks/");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], "/api/sync/blocks/" + session::sha256_hex(std::string_view(v2).substr(4u << 20, 4u << 20)));
  EXPECT_EQ(count_requests("/api/sync/versions/"), 0u) << "no whole download";
  EXPECT_EQ(requested("/api/sync/nodes/"),
            std::vector<std::string>{"/api/sync/nodes/" + std::to_string(second["nodeId"].get<std::int64_t>()) +
                                     "/versions"});
  r = row(own_, "Belgeler/buyuk.bin");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hash, second["hash"].get<std::string>());
  EXPECT_EQ(r->version_id, second["versionId"].get<std::int64_t>());
  EXPECT_EQ(r->size, static_cast<std::int64_t>(v2.size()));
  EXPECT_EQ(sync::split_blocks(*r->blocks)[1], session::sha256_hex(std::string_view(v2).substr(4u << 20, 4u << 20)));
  // The transfer was shown at half way while blocks were put together, and cleared at the end.
  bool half_way = false;
  for (const auto& [name, payload] : device_.app.events)
    half_way =
        half_way || (name == "sync:status" && payload["transferring"].is_object() &&
                     payload["transferring"]["name"] == "buyuk.bin" && payload["transferring"]["progress"] == 0.5 &&
                     payload["transferring"]["dir"] == "down" && payload["state"] == "syncing");
  EXPECT_TRUE(half_way);
  EXPECT_TRUE(device_.state->inner.status.transferring == std::nullopt);

  // A version none of whose blocks is here is downloaded whole.
  std::string v3 = pattern(5u << 20, 2);
  seed_own("Belgeler/buyuk.bin", v3);
  service().forget_requests();
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "buyuk.bin"), v3);
  EXPECT_EQ(count_requests("/api/sync/blocks/"), 0u);
  EXPECT_EQ(count_requests("/api/sync/versions/"), 1u);
}

TEST_F(PullerTest, AssemblyGivesWayToAWholeDownloadWhenItCannotBeDone) {
  std::string v1 = pattern(9u << 20, 3);
  seed_own("Belgeler/dilim.bin", v1);
  ASSERT_TRUE(pull());
  std::string v2 = v1;
  v2[0] ^= 1;
  seed_own("Belgeler/dilim.bin", v2);
  // The block the assembly needs is refused: it gives up, and the leftover temporary file is emptied
  // and reused by the whole download.
  service().fault({{"method", "GET"}, {"path", "/api/sync/blocks/*"}, {"status", 404}, {"times", 1}});
  service().forget_requests();
  ASSERT_TRUE(pull());
  service().clear_faults();
  EXPECT_EQ(read_file(root_ / "dilim.bin"), v2);
  EXPECT_EQ(count_requests("/api/sync/versions/"), 1u);
  EXPECT_FALSE(fs::exists(root_ / "dilim.bin.zemlor-tmp"));

  // The versions list without this version: straight to the whole download.
  std::string v3 = v2;
  v3[1] ^= 1;
  seed_own("Belgeler/dilim.bin", v3);
  service().fault({{"method", "GET"},
                   {"path", "/api/sync/nodes/*"},
                   {"status", 200},
                   {"body", Json::array({{{"id", 1}, {"blocks", Json::array()}}})},
                   {"times", 1}});
  service().forget_requests();
  ASSERT_TRUE(pull());
  service().clear_faults();
  EXPECT_EQ(read_file(root_ / "dilim.bin"), v3);
  EXPECT_EQ(count_requests("/api/sync/blocks/"), 0u);
  EXPECT_EQ(count_requests("/api/sync/versions/"), 1u);
}

TEST_F(PullerTest, AssembleBlocksRefusesWhatItCannotVerify) {
  std::string v1 = pattern((4u << 20) + 100, 4);
  auto seeded = seed_own("Belgeler/parca.bin", v1);
  ASSERT_TRUE(pull());
  auto client = session::client(device_.state->inner);
  ASSERT_TRUE(client);
  const fs::path target = root_ / "parca.bin";
  const fs::path temp = sync::fetch_temp_path(target);
  const std::string temp_name = temp.filename();
  auto place = sync::hold_place(root_, target, held::Make::No);
  ASSERT_TRUE(place);
  const auto node = seeded["nodeId"].get<std::int64_t>();
  const auto version = seeded["versionId"].get<std::int64_t>();
  const std::string hash = seeded["hash"].get<std::string>();
  const std::string blocks = session::sha256_hex(std::string_view(v1).substr(0, 4u << 20)) + "," +
                             session::sha256_hex(std::string_view(v1).substr(4u << 20));

  auto whole = sync::assemble_blocks(*client, *place, blocks, hash, node, version, temp_name, {});
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_TRUE(*whole) << "every block is local";
  EXPECT_EQ(read_file(temp), v1);

  // Unknown version, nothing to reuse, another expected hash (the temporary file goes), a local file
  // shorter than a reused block's offset.
  auto missing = sync::assemble_blocks(*client, *place, blocks, hash, node, version + 1000, temp_name, {});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto nothing = sync::assemble_blocks(*client, *place, std::string(64, 'c'), hash, node, version, temp_name, {});
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  auto other = sync::assemble_blocks(*client, *place, blocks, std::string(64, 'd'), node, version, temp_name, {});
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  EXPECT_FALSE(fs::exists(temp));
  write_file(target, v1.substr(0, 1000));
  auto shorter = sync::assemble_blocks(*client, *place, blocks, hash, node, version, temp_name, {});
  ASSERT_TRUE(shorter);
  EXPECT_FALSE(*shorter);
}

TEST_F(PullerTest, ATruncatedDownloadEndsThePullAndTheNextPullFinishesIt) {
  std::string bytes = pattern(300'000, 5);
  auto seeded = seed_own("Belgeler/kesik.dat", bytes);
  service().call("POST", "/__control/sync/download-fault",
                 Json{{"versionId", seeded["versionId"]}, {"cutAfter", 1000}, {"times", 1}});
  const auto position = last_seq();
  auto pulled = pull();
  ASSERT_FALSE(pulled);
  EXPECT_NE(pulled.error().find("body"), std::string::npos) << pulled.error();
  EXPECT_FALSE(fs::exists(root_ / "kesik.dat"));
  EXPECT_EQ(fs::file_size(root_ / "kesik.dat.zemlor-tmp"), 1000u) << "the temporary file stays until the next fetch";
  EXPECT_EQ(last_seq(), position);
  EXPECT_FALSE(row(own_, "Belgeler/kesik.dat"));

  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "kesik.dat"), bytes);
  EXPECT_FALSE(fs::exists(root_ / "kesik.dat.zemlor-tmp"));
}

TEST_F(PullerTest, AStalledDownloadKeepsItsTemporaryNameAndEndsWhenStopIsRequested) {
  std::string bytes = pattern(200'000, 6);
  auto seeded = seed_own("Belgeler/Makefile", bytes);
  service().call("POST", "/__control/sync/download-fault",
                 Json{{"versionId", seeded["versionId"]}, {"stallAfter", 5000}});
  std::stop_source stop;
  auto running = std::async(std::launch::async, [&] { return pull(stop.get_token()); });
  // Whatever fails below, the stalled pull is stopped before the test waits for it to end.
  struct StopAtEnd {
    std::stop_source& source;
    ~StopAtEnd() { source.request_stop(); }
  } stop_at_end{stop};
  const fs::path temp = root_ / "Makefile..zemlor-tmp";
  std::error_code ec;
  testing::wait_until([&] { return fs::exists(temp) && fs::file_size(temp, ec) == 5000u; }, std::chrono::seconds(60),
                      std::chrono::milliseconds(20));
  ASSERT_EQ(fs::file_size(temp, ec), 5000u) << "the stalled transfer writes below the temporary name";
  EXPECT_FALSE(fs::exists(root_ / "Makefile"));
  {
    std::lock_guard lock(device_.state->mutex);
    ASSERT_TRUE(device_.state->inner.status.transferring);
    EXPECT_EQ(device_.state->inner.status.transferring->name, "Makefile");
    EXPECT_EQ(device_.state->inner.status.state, "syncing");
  }
  stop.request_stop();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "stop ends the stalled transfer";
  auto pulled = running.get();
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error(), sync::kStopped);
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(root_ / "Makefile"));
  service().call("DELETE", "/__control/sync/download-fault");
}

TEST_F(PullerTest, ContentThatIsNotTheVersionsIsDroppedAndTheOldFileKept) {
  seed_own("Belgeler/dogru.txt", "doğru içerik");
  ASSERT_TRUE(pull());
  auto real = seed_own("Belgeler/baska.txt", "başka içerik");
  // A feed entry whose hash is not that of the version it names.
  seed_raw({{"id", 777777},
            {"deviceId", own_},
            {"path", "Belgeler/dogru.txt"},
            {"kind", "file"},
            {"versionId", real["versionId"]},
            {"hash", session::sha256_hex("sahte")},
            {"size", 12}});
  auto after = seed_own("Belgeler/sonra.txt", "sonra");
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "dogru.txt"), "doğru içerik");
  EXPECT_FALSE(fs::exists(root_ / "dogru.txt.zemlor-tmp"));
  EXPECT_EQ(row(own_, "Belgeler/dogru.txt")->hash, session::sha256_hex("doğru içerik"));
  EXPECT_EQ(read_file(root_ / "sonra.txt"), "sonra");
  EXPECT_EQ(last_seq(), after["entry"]["seq"].get<std::int64_t>());
}

TEST_F(PullerTest, AChangeThatCannotBeWrittenWaitsIsShownAndIsAppliedOnceItCanBe) {
  fs::create_directories(root_ / "bos.txt" / "alt");            // empty folders where a file should be
  write_file(root_ / "dolu.txt" / "kendi.txt", "benim");        // a folder holding a file of its own there
  write_file(root_ / "dosya", "bir dosya");                     // a file where a folder should be
  fs::create_symlink(home_.path / "başka", root_ / "bağ.txt");  // a link where a file should be
  seed_own("Belgeler/bos.txt", "yerine geçer");
  seed_own("Belgeler/dolu.txt", "yerini alır");
  seed_own("Belgeler/dosya/ic.txt", "yerine girer");
  seed_own("Belgeler/bağ.txt", "bekler");
  auto good = seed_own("Belgeler/iyi.txt", "iyi");
  ASSERT_TRUE(pull());

  // The empty folders gave way. The file where the service holds a folder, and the folder that holds
  // something of the user's where it holds a file, live on under a conflict name beside it. The link is
  // not the sync's to move: its change waits.
  EXPECT_EQ(read_file(root_ / "bos.txt"), "yerine geçer");
  EXPECT_EQ(read_file(root_ / "dolu.txt"), "yerini alır");
  EXPECT_EQ(read_file(root_ / "dolu (çakışma).txt" / "kendi.txt"), "benim");
  EXPECT_EQ(read_file(root_ / "dosya (çakışma)"), "bir dosya");
  EXPECT_EQ(read_file(root_ / "dosya" / "ic.txt"), "yerine girer");
  EXPECT_TRUE(row(own_, "Belgeler/dosya/ic.txt"));
  EXPECT_TRUE(row(own_, "Belgeler/dolu.txt"));
  EXPECT_EQ(read_file(root_ / "iyi.txt"), "iyi");
  EXPECT_TRUE(fs::is_symlink(root_ / "bağ.txt"));
  EXPECT_FALSE(row(own_, "Belgeler/bağ.txt"));
  // The position moves on: nothing behind the waiting change is held up.
  EXPECT_EQ(last_seq(), good["entry"]["seq"].get<std::int64_t>());
  const auto& status = device_.state->inner.status;
  EXPECT_EQ(status.state, "error");
  EXPECT_EQ(status.error, "Sunucudan çekme: " + (root_ / "bağ.txt").string() + ": hedef bir dosya değil");
  ASSERT_EQ(device_.state->work.problems.size(), 1u);

  // Still in the way: the next pull tries again and shows the same.
  ASSERT_TRUE(pull());
  EXPECT_EQ(device_.state->work.problems.size(), 1u);
  EXPECT_EQ(device_.state->inner.status.state, "error");

  // The waiting change outlives the process: a device started afresh on the same data applies it once
  // the way is clear, with no new entry in the feed.
  fs::remove(root_ / "bağ.txt");
  LocalDevice again{home_.path / "data"};
  ASSERT_TRUE(again.run("sync_config"));
  {
    std::lock_guard lock(again.state->mutex);
    again.state->inner.token = token_;
    again.state->inner.api = service().origin();
  }
  ASSERT_TRUE(sync::pull(again.app, *again.state, {}));
  EXPECT_EQ(read_file(root_ / "bağ.txt"), "bekler");
  EXPECT_TRUE(again.state->work.problems.empty());
  EXPECT_EQ(again.state->inner.status.state, "idle");
  EXPECT_FALSE(again.state->inner.status.error);
}

// The conflict name fits within 255 bytes whatever the name, and a name already taken is not replaced.
TEST_F(PullerTest, AFileMovedAsideGetsAFreeConflictNameThatFits) {
  const std::string longest = std::string(251, 'u') + ".txt";
  write_file(root_ / longest, "uzun");
  write_file(root_ / "not.txt", "ilk");
  write_file(root_ / "not (çakışma).txt", "önceki kopya");
  seed_own("Belgeler/" + longest + "/ic.txt", "a");
  seed_own("Belgeler/not.txt/ic.txt", "b");
  ASSERT_TRUE(pull());
  const std::string kept = std::string(255 - std::string(" (çakışma).txt").size(), 'u') + " (çakışma).txt";
  ASSERT_EQ(kept.size(), 255u);
  EXPECT_EQ(read_file(root_ / kept), "uzun");
  EXPECT_EQ(read_file(root_ / "not (çakışma).txt"), "önceki kopya");
  EXPECT_EQ(read_file(root_ / "not (çakışma 2).txt"), "ilk");
  EXPECT_EQ(read_file(root_ / longest / "ic.txt"), "a");
  EXPECT_EQ(read_file(root_ / "not.txt" / "ic.txt"), "b");
}

TEST_F(PullerTest, AWaitingChangeGivesWayToALaterChangeOfTheSameNode) {
  fs::create_directories(root_ / "engel");
  fs::create_symlink(home_.path / "başka", root_ / "engel" / "a.txt");  // a link of the user's where the file goes
  seed_own("Belgeler/engel/a.txt", "ilk");
  ASSERT_TRUE(pull());
  EXPECT_EQ(device_.state->inner.status.state, "error");
  // The service moves the node elsewhere: the later change replaces the waiting one.
  seed({{"deviceId", own_}, {"movedFrom", "Belgeler/engel/a.txt"}, {"path", "Belgeler/a.txt"}});
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "a.txt"), "ilk");
  EXPECT_TRUE(fs::is_symlink(root_ / "engel" / "a.txt"));
  EXPECT_TRUE(device_.state->work.problems.empty());
  EXPECT_EQ(device_.state->inner.status.state, "idle");
  EXPECT_FALSE(device_.state->inner.status.error);
}

}  // namespace
}  // namespace ostrel::sync_testing

namespace ostrel::sync_testing {
namespace {

// A node moved on the service to a path where this device holds only empty folders (what a folder that
// became a file elsewhere leaves): the folders give way and the file moves along; no stale copy stays at
// the old path, which would otherwise stay there in silence with its row.
TEST_F(PullerTest, AMoveOntoEmptyFoldersTakesTheFileAlong) {
  seed_own("Belgeler/eski.txt", "içerik");
  ASSERT_TRUE(pull());
  ASSERT_EQ(read_file(root_ / "eski.txt"), "içerik");
  fs::create_directories(root_ / "yeni.txt" / "alt");
  seed({{"deviceId", own_}, {"movedFrom", "Belgeler/eski.txt"}, {"path", "Belgeler/yeni.txt"}});
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "yeni.txt"), "içerik");
  EXPECT_FALSE(fs::exists(root_ / "eski.txt"));
  EXPECT_FALSE(row(own_, "Belgeler/eski.txt"));
  EXPECT_TRUE(row(own_, "Belgeler/yeni.txt"));
}

}  // namespace
}  // namespace ostrel::sync_testing
