// The puller against the stand-in: each rule of applying the feed to this device's folders and mirrors.

#include "puller_fixture.h"

#include "sync/assembly.h"
#include "sync/fetch_ahead.h"

#include <map>
#include <set>

namespace ostrel::sync_testing {
namespace {

namespace fs = std::filesystem;

TEST(PullerUnregistered, MakesNoRequestAndLeavesStatusAlone) {
  ScratchDir home("unregistered");
  LocalDevice device(home.path / "data");
  service().forget_requests();
  {
    std::lock_guard lock(device.state->mutex);
    device.state->inner.api = service().origin();
  }
  EXPECT_TRUE(sync::pull(device.app, *device.state, {}));
  EXPECT_TRUE(service().requests().empty());
  EXPECT_TRUE(device.app.events.empty());
  EXPECT_EQ(device.state->inner.status.state, "idle");
  EXPECT_FALSE(device.state->inner.status.last_sync_at);
}

// A home restored from a backup: the index and the files are from before this device's own later edit
// and deletion, which the feed brings back. They are applied as any other device's would be; passed by,
// the device would keep the older version for good.
TEST_F(PullerTest, OwnCommitsNewerThanTheIndexComeBackAfterARestore) {
  seed_own("Belgeler/a.txt", "eski");
  seed_own("Belgeler/b.txt", "silinecek");
  ASSERT_TRUE(pull());
  ASSERT_EQ(read_file(root_ / "a.txt"), "eski");
  auto edit = seed(
      {{"deviceId", own_}, {"authorDeviceId", own_}, {"path", "Belgeler/a.txt"}, {"contentBase64", base64("yeni")}});
  seed({{"deviceId", own_}, {"authorDeviceId", own_}, {"path", "Belgeler/b.txt"}, {"delete", true}});
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "a.txt"), "yeni");
  auto r = row(own_, "Belgeler/a.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version_id, edit["versionId"].get<std::int64_t>());
  EXPECT_FALSE(fs::exists(root_ / "b.txt"));
  EXPECT_TRUE(device_.state->inner.conflicts.empty());
}

TEST_F(PullerTest, OwnTreeFilesFoldersDeletionsAndTheFeedPosition) {
  auto a = seed_own("Belgeler/a.txt", "birinci");
  seed({{"deviceId", own_}, {"path", "Belgeler/Alt/Derin"}, {"kind", "dir"}});
  // This device's own commit coming back changes nothing, not even with a conflict flag.
  seed({{"deviceId", own_},
        {"authorDeviceId", own_},
        {"path", "Belgeler/yanki.txt"},
        {"contentBase64", base64("yankı")},
        {"hasConflict", true}});
  ASSERT_TRUE(pull());

  EXPECT_EQ(read_file(root_ / "a.txt"), "birinci");
  EXPECT_TRUE(fs::is_directory(root_ / "Alt" / "Derin"));
  EXPECT_FALSE(fs::exists(root_ / "yanki.txt"));
  EXPECT_FALSE(fs::exists(root_ / "a.txt.zemlor-tmp"));
  auto r = row(own_, "Belgeler/a.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hash, a["hash"].get<std::string>());
  EXPECT_EQ(r->version_id, a["versionId"].get<std::int64_t>());
  EXPECT_EQ(r->size, 7);
  EXPECT_EQ(r->mtime, session::mtime_ms(root_ / "a.txt"));
  EXPECT_FALSE(row(own_, "Belgeler/yanki.txt"));
  EXPECT_TRUE(device_.state->inner.conflicts.empty());

  const auto seq = last_seq();
  EXPECT_GT(seq, 0);
  EXPECT_EQ(saved_last_seq(), seq);
  EXPECT_EQ(device_.state->inner.status.state, "idle");
  EXPECT_EQ(device_.state->inner.status.last_seq, seq);
  EXPECT_FALSE(device_.state->inner.status.transferring);
  EXPECT_TRUE(device_.state->inner.status.last_sync_at);
  auto names = event_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "sync:changed");

  // The next pull asks from the stored position; a deletion removes a file that still matches its row,
  // while a file edited here stays (its row goes: the scanner uploads it as new).
  seed_own("Belgeler/b.txt", "ikinci");
  ASSERT_TRUE(pull());
  service().forget_requests();
  write_file(root_ / "b.txt", "burada değişti");
  seed({{"deviceId", own_}, {"path", "Belgeler/a.txt"}, {"delete", true}});
  seed({{"deviceId", own_}, {"path", "Belgeler/b.txt"}, {"delete", true}});
  const auto before = last_seq();
  ASSERT_TRUE(pull());
  EXPECT_EQ(requested("/api/sync/changes").front(), "/api/sync/changes?since=" + std::to_string(before) + "&limit=500");
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));
  EXPECT_FALSE(row(own_, "Belgeler/a.txt"));
  EXPECT_EQ(read_file(root_ / "b.txt"), "burada değişti");
  EXPECT_FALSE(row(own_, "Belgeler/b.txt"));
}

TEST_F(PullerTest, KnownContentIsIndexedWithoutADownload) {
  write_file(root_ / "hazir.txt", "zaten burada");
  auto seeded = seed_own("Belgeler/hazir.txt", "zaten burada");
  service().forget_requests();
  ASSERT_TRUE(pull());
  EXPECT_EQ(count_requests("/api/sync/versions/"), 0u);
  auto r = row(own_, "Belgeler/hazir.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version_id, seeded["versionId"].get<std::int64_t>());
  EXPECT_EQ(r->hash, session::sha256_hex("zaten burada"));
  ASSERT_TRUE(r->blocks);
  EXPECT_EQ(*r->blocks, session::sha256_hex("zaten burada"));
}

// A first sync of many small files does not wait for one round trip per file: their downloads go over
// a few connections kept alive, several at a time, each version once; a file too large to be fetched
// ahead comes in the ordinary way. Every row names a file that is in place.
TEST_F(PullerTest, ManySmallFilesComeOverAFewKeptConnectionsSeveralAtATimeEachOnce) {
  constexpr int kFiles = 40;
  std::map<std::int64_t, std::string> versions;  // version id -> relative path
  for (int i = 0; i < kFiles; ++i) {
    const std::string rel = "Belgeler/kucuk/" + std::to_string(i) + ".txt";
    versions[seed_own(rel, "içerik " + std::to_string(i))["versionId"].get<std::int64_t>()] = rel;
  }
  const std::string large(static_cast<std::size_t>(sync::kAheadMaxBytes) + 1, 'b');
  versions[seed_own("Belgeler/buyuk.bin", large)["versionId"].get<std::int64_t>()] = "Belgeler/buyuk.bin";
  service().forget_requests();
  ASSERT_TRUE(pull());

  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(read_file(root_ / "kucuk" / (std::to_string(i) + ".txt")), "içerik " + std::to_string(i));
  EXPECT_EQ(read_file(root_ / "buyuk.bin"), large);
  for (const auto& [version, rel] : versions) {
    auto r = row(own_, rel);
    ASSERT_TRUE(r) << rel;
    EXPECT_EQ(r->version_id, version);
    EXPECT_EQ(r->mtime, session::mtime_ms(root_.parent_path() / rel));
  }
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    EXPECT_EQ(entry.path().native().find("zemlor-tmp"), std::string::npos) << entry.path();

  std::map<std::int64_t, int> downloads;
  std::set<std::int64_t> links;
  for (const auto& r : service().requests()) {
    links.insert(r["connection"].get<std::int64_t>());
    const std::string path = r["path"].get<std::string>();
    if (path.starts_with("/api/sync/versions/"))
      ++downloads[std::stoll(path.substr(std::string_view("/api/sync/versions/").size()))];
  }
  EXPECT_EQ(downloads.size(), versions.size());
  for (const auto& [version, times] : downloads) EXPECT_EQ(times, 1) << versions[version];
  EXPECT_GE(links.size(), 2u);
  EXPECT_LE(links.size(), sync::kAheadLinks + 1);  // the puller's own and those that fetch ahead
}

// The connections that fetch ahead are kept from one feed page to the next: a first sync of thousands of
// files would otherwise open a handful of new connections (each a new TLS handshake) for every 500.
TEST_F(PullerTest, PagesOfSmallFilesShareTheConnectionsThatFetchAhead) {
  constexpr int kFiles = 1100;  // three pages
  for (int i = 0; i < kFiles; ++i) seed_own("Belgeler/sayfa/" + std::to_string(i) + ".txt", std::to_string(i));
  service().forget_requests();
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "sayfa" / "1099.txt"), "1099");
  std::set<std::int64_t> links;
  std::size_t downloads = 0;
  for (const auto& r : service().requests()) {
    links.insert(r["connection"].get<std::int64_t>());
    downloads += r["path"].get<std::string>().starts_with("/api/sync/versions/") ? 1 : 0;
  }
  EXPECT_EQ(downloads, static_cast<std::size_t>(kFiles));
  EXPECT_LE(links.size(), sync::kAheadLinks + 1);  // the puller's own and those that fetch ahead
}

// A pull of many small files tells the page how it goes a few times a second, not two or three times
// per file (every event runs a script in the page), and its last word is the final status.
TEST_F(PullerTest, APullOfManySmallFilesReportsItsStatusAFewTimesASecondAndEndsWithTheFinalOne) {
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) seed_own("Belgeler/cok/" + std::to_string(i) + ".txt", "dosya " + std::to_string(i));
  {
    std::lock_guard lock(device_.app.mutex);
    device_.app.events.clear();
  }
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(pull());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  ASSERT_EQ(read_file(root_ / "cok" / "199.txt"), "dosya 199");

  std::vector<Json> statuses;
  {
    std::lock_guard lock(device_.app.mutex);
    for (const auto& [name, payload] : device_.app.events)
      if (name == "sync:status") statuses.push_back(payload);
  }
  // One at most per tenth of a second, besides the few that change the state itself (syncing, idle).
  EXPECT_LE(statuses.size(), static_cast<std::size_t>(took.count() / 100 + 6))
      << statuses.size() << " status events in " << took.count() << " ms";
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back()["state"], "idle");
  EXPECT_TRUE(statuses.back()["transferring"].is_null());
  EXPECT_EQ(statuses.back()["lastSeq"], last_seq());
}

TEST_F(PullerTest, RenameByNodeMovesTheFileAndAnEditedOldCopyStays) {
  seed_own("Belgeler/eski.txt", "taşınacak");
  seed_own("Belgeler/oynanmis.txt", "ilk hali");
  ASSERT_TRUE(pull());
  write_file(root_ / "oynanmis.txt", "yerelde düzenlendi");
  seed({{"deviceId", own_}, {"path", "Belgeler/Yeni Klasör/yeni.txt"}, {"movedFrom", "Belgeler/eski.txt"}});
  seed({{"deviceId", own_}, {"path", "Belgeler/tasindi.txt"}, {"movedFrom", "Belgeler/oynanmis.txt"}});
  service().forget_requests();
  ASSERT_TRUE(pull());

  // The unchanged file moved into a folder that did not exist yet, without any transfer.
  EXPECT_FALSE(fs::exists(root_ / "eski.txt"));
  EXPECT_EQ(read_file(root_ / "Yeni Klasör" / "yeni.txt"), "taşınacak");
  EXPECT_FALSE(row(own_, "Belgeler/eski.txt"));
  ASSERT_TRUE(row(own_, "Belgeler/Yeni Klasör/yeni.txt"));
  // The edited one is not moved: the new path is fetched and the old file keeps its edits and its row.
  EXPECT_EQ(read_file(root_ / "oynanmis.txt"), "yerelde düzenlendi");
  EXPECT_TRUE(row(own_, "Belgeler/oynanmis.txt"));
  EXPECT_EQ(read_file(root_ / "tasindi.txt"), "ilk hali");
  EXPECT_EQ(count_requests("/api/sync/versions/"), 1u);
}

// The user's own file at the new name stays. The unchanged copy at the old name goes with its row: the
// service keeps its content under the new name, and a copy left there would be a file the service no
// longer has that no scan sends (the user's file is sent next, and meets the moved node as a conflict).
TEST_F(PullerTest, ARenameOntoAnExistingFileDoesNotMoveOverItAndLeavesTheOldName) {
  seed_own("Belgeler/kaynak.txt", "kaynak");
  ASSERT_TRUE(pull());
  write_file(root_ / "hedef.txt", "kullanıcının dosyası");
  seed({{"deviceId", own_}, {"path", "Belgeler/hedef.txt"}, {"movedFrom", "Belgeler/kaynak.txt"}});
  service().forget_requests();
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "hedef.txt"), "kullanıcının dosyası");
  EXPECT_FALSE(fs::exists(root_ / "kaynak.txt"));
  EXPECT_FALSE(row(own_, "Belgeler/kaynak.txt"));
  EXPECT_FALSE(row(own_, "Belgeler/hedef.txt"));
  EXPECT_EQ(count_requests("/api/sync/versions/"), 0u);
}

TEST_F(PullerTest, LocalEditsAreNeverOverwritten) {
  // A file with the same name that the index never saw, and a synced file edited here before the
  // service's new version arrives: both keep their content, and nothing is downloaded for them.
  write_file(root_ / "yabanci.txt", "benim");
  seed_own("Belgeler/yabanci.txt", "onların");
  seed_own("Belgeler/ortak.txt", "sürüm 1");
  ASSERT_TRUE(pull());
  ASSERT_EQ(read_file(root_ / "ortak.txt"), "sürüm 1");
  write_file(root_ / "ortak.txt", "yerel sürüm 2");
  seed_own("Belgeler/ortak.txt", "uzak sürüm 2");
  service().forget_requests();
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "yabanci.txt"), "benim");
  EXPECT_EQ(read_file(root_ / "ortak.txt"), "yerel sürüm 2");
  EXPECT_EQ(count_requests("/api/sync/versions/"), 0u);
  EXPECT_EQ(row(own_, "Belgeler/ortak.txt")->hash, session::sha256_hex("sürüm 1"));

  // The synced file, unchanged here, is replaced by the next version.
  write_file(root_ / "ortak.txt", "sürüm 1");
  seed_own("Belgeler/ortak.txt", "uzak sürüm 3");
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "ortak.txt"), "uzak sürüm 3");
}

TEST_F(PullerTest, ThisDevicesSideOfAnOpenConflictIsNotReplacedByTheHeadUntilTheServiceSettlesIt) {
  // This device committed its edit against an old head: the committer recorded the conflict version in
  // the row and in the conflict list, with the feed position of its commit. The other side's head, which
  // came before the commit, then arrives through the feed.
  auto first = seed_own("Belgeler/iki.txt", "sürüm 1");
  ASSERT_TRUE(pull());
  write_file(root_ / "iki.txt", "bizim taraf");
  const auto theirs = seed_own("Belgeler/iki.txt", "öteki taraf");
  const std::int64_t node = first["nodeId"].get<std::int64_t>();
  const std::int64_t mine = first["versionId"].get<std::int64_t>() + 1000;
  {
    auto db = sync::db(device_.sync_dir());
    ASSERT_TRUE(db);
    sync::idx_put(
        *db, own_, "Belgeler/iki.txt",
        sync::IndexRow{11, session::mtime_ms(root_ / "iki.txt"), session::sha256_hex("bizim taraf"), mine, ""}, node);
    std::lock_guard lock(device_.state->mutex);
    device_.state->inner.conflicts.push_back(
        {node, "Belgeler/iki.txt", own_, mine, 0, "2026-01-01T00:00:00Z", theirs["entry"]["seq"].get<std::int64_t>()});
  }
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "iki.txt"), "bizim taraf");
  // Another version while the service still marks the conflict replaces nothing either.
  seed({{"deviceId", own_}, {"path", "Belgeler/iki.txt"}, {"contentBase64", base64("üçüncü")}, {"hasConflict", true}});
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "iki.txt"), "bizim taraf");
  EXPECT_EQ(device_.state->inner.conflicts.size(), 1u);

  // The service settles it (the flag is off in a later entry): the head comes in, the conflict goes.
  seed_own("Belgeler/iki.txt", "sürüm 3");
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "iki.txt"), "sürüm 3");
  EXPECT_TRUE(device_.state->inner.conflicts.empty());
}

TEST_F(PullerTest, ConflictsAreRecordedOncePerNodeAndOnlyForSyncedTrees) {
  auto first =
      seed({{"deviceId", own_}, {"path", "Belgeler/c.txt"}, {"contentBase64", base64("x")}, {"hasConflict", true}});
  seed({{"deviceId", own_}, {"path", "Belgeler/c.txt"}, {"contentBase64", base64("y")}, {"hasConflict", true}});
  seed({{"path", "Uzak/d.txt"}, {"contentBase64", base64("z")}, {"hasConflict", true}});  // a device not mirrored
  ASSERT_TRUE(pull());
  ASSERT_EQ(device_.state->inner.conflicts.size(), 1u);
  const auto& c = device_.state->inner.conflicts[0];
  EXPECT_EQ(c.node_id, first["nodeId"].get<std::int64_t>());
  EXPECT_EQ(c.path, "Belgeler/c.txt");
  EXPECT_EQ(c.device_id, own_);
  EXPECT_EQ(c.version_id, 0);
  EXPECT_EQ(c.head_version_id, first["versionId"].get<std::int64_t>());
  auto names = event_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "sync:conflict"), 1);
  // Recorded and applied like any other change: the last version is in place.
  EXPECT_EQ(read_file(root_ / "c.txt"), "y");

  // Once the other device is mirrored, its conflicts count too.
  mirror_other();
  seed({{"path", "Uzak/e.txt"}, {"contentBase64", base64("w")}, {"hasConflict", true}});
  ASSERT_TRUE(pull());
  EXPECT_EQ(device_.state->inner.conflicts.size(), 2u);
}

TEST_F(PullerTest, MirroredDeviceFilesLandInItsFolderBelowTheMirrorRoot) {
  mirror_other();
  seed({{"path", "Projeler/plan.md"}, {"contentBase64", base64("# plan")}});
  seed({{"path", "Projeler/Boş"}, {"kind", "dir"}});
  service().forget_requests();
  ASSERT_TRUE(pull());
  const fs::path folder = mirror_root_ / "oteki-makine";
  EXPECT_EQ(read_file(folder / "Projeler" / "plan.md"), "# plan");
  EXPECT_TRUE(fs::is_directory(folder / "Projeler" / "Boş"));
  EXPECT_TRUE(row(other_, "Projeler/plan.md"));
  // The roots of the mirrored device are asked for at every pull; the device list only while no slug is known.
  EXPECT_EQ(device_.state->inner.slugs.at(other_), "oteki-makine");
  EXPECT_TRUE(device_.state->inner.roots_cache.contains(other_));
  ASSERT_TRUE(pull());
  auto devices = requested("/api/sync/devices");
  EXPECT_EQ(std::count(devices.begin(), devices.end(), "/api/sync/devices"), 1);
  EXPECT_EQ(std::count(devices.begin(), devices.end(), "/api/sync/devices/" + std::to_string(other_) + "/roots"), 2);
}

TEST_F(PullerTest, ADeviceMirroredAfterTheSlugsWereReadGetsItsOwnFolder) {
  mirror_other();
  ASSERT_TRUE(pull());
  ASSERT_FALSE(device_.state->inner.slugs.empty());
  auto joined =
      service().call("POST", "/api/sync/devices",
                     Json{{"name", "Yeni Makine"}, {"platform", "linux"}, {"fingerprint", std::string(64, 'f')}},
                     {{"Authorization", "Bearer " + token_}});
  ASSERT_EQ(joined.status, 201) << joined.body;
  const auto newcomer = Json::parse(joined.body)["device"]["id"].get<std::int64_t>();
  {
    std::lock_guard lock(device_.state->mutex);
    device_.state->inner.cfg.mirrors.push_back(session::MirrorCfg{newcomer, "", true});
  }
  seed({{"deviceId", newcomer}, {"authorDeviceId", newcomer}, {"path", "yeni.txt"}, {"contentBase64", base64("yeni")}});
  service().forget_requests();
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(mirror_root_ / "yeni-makine" / "yeni.txt"), "yeni");
  EXPECT_FALSE(fs::exists(mirror_root_ / ("device-" + std::to_string(newcomer))));
  // Once every mirrored device has its slug, the list is not asked for again.
  ASSERT_TRUE(pull());
  auto devices = requested("/api/sync/devices");
  EXPECT_EQ(std::count(devices.begin(), devices.end(), "/api/sync/devices"), 1);
}

TEST_F(PullerTest, AFailedRootsRequestStillEntersTheDeviceSoTheFirstPullIsNotRetriedEverySecond) {
  mirror_other();
  service().fault(
      {{"method", "GET"}, {"path", "/api/sync/devices/" + std::to_string(other_) + "/roots"}, {"status", 503}});
  ASSERT_TRUE(pull());
  service().clear_faults();
  ASSERT_TRUE(device_.state->inner.roots_cache.contains(other_));
  EXPECT_TRUE(device_.state->inner.roots_cache.at(other_).empty());
  // A list that was known is not dropped by a later failure.
  device_.state->inner.roots_cache[other_] = {session::RootCfg{"/x", "Projeler", "dir", "rw", true}};
  service().fault(
      {{"method", "GET"}, {"path", "/api/sync/devices/" + std::to_string(other_) + "/roots"}, {"status", 503}});
  ASSERT_TRUE(pull());
  service().clear_faults();
  EXPECT_EQ(device_.state->inner.roots_cache.at(other_).size(), 1u);
}

TEST_F(PullerTest, ADeletedFolderTakesOnlyWhatWasSyncedAndUnchanged) {
  seed({{"deviceId", own_}, {"path", "Belgeler"}, {"kind", "dir"}});
  seed({{"deviceId", own_}, {"path", "Belgeler/Arsiv"}, {"kind", "dir"}});
  seed_own("Belgeler/Arsiv/senkron.txt", "senkron");
  seed_own("Belgeler/Arsiv/Alt/derin.txt", "derin");
  seed_own("Belgeler/Arsiv/degisen.txt", "eski");
  seed_own("Belgeler/Arsiv/kayip.txt", "burada silinecek");
  ASSERT_TRUE(pull());
  fs::remove(root_ / "Arsiv" / "kayip.txt");
  write_file(root_ / "Arsiv" / "degisen.txt", "yerelde değişti");
  write_file(root_ / "Arsiv" / "yoksayilan.tmp", "hiç eşitlenmedi");
  fs::create_directories(root_ / "Arsiv" / "BosAlt");
  seed({{"deviceId", own_}, {"path", "Belgeler/Arsiv"}, {"kind", "dir"}, {"delete", true}});
  ASSERT_TRUE(pull());

  EXPECT_FALSE(fs::exists(root_ / "Arsiv" / "senkron.txt"));
  EXPECT_FALSE(fs::exists(root_ / "Arsiv" / "Alt"));
  EXPECT_FALSE(fs::exists(root_ / "Arsiv" / "BosAlt"));
  EXPECT_EQ(read_file(root_ / "Arsiv" / "degisen.txt"), "yerelde değişti");
  EXPECT_EQ(read_file(root_ / "Arsiv" / "yoksayilan.tmp"), "hiç eşitlenmedi");
  EXPECT_FALSE(row(own_, "Belgeler/Arsiv/senkron.txt"));
  EXPECT_FALSE(row(own_, "Belgeler/Arsiv/Alt/derin.txt"));
  EXPECT_FALSE(row(own_, "Belgeler/Arsiv/kayip.txt"));
  EXPECT_TRUE(row(own_, "Belgeler/Arsiv/degisen.txt")) << "the edited file keeps its row for the scanner";

  // The root's own folder is never removed, even when the deletion leaves it empty.
  fs::remove_all(root_ / "Arsiv");
  seed({{"deviceId", own_}, {"path", "Belgeler"}, {"kind", "dir"}, {"delete", true}});
  ASSERT_TRUE(pull());
  EXPECT_TRUE(fs::is_directory(root_));
}

TEST_F(PullerTest, ADeletedFileWithALiveEntryInThePageIsMovedNotDeleted) {
  auto seeded = seed_own("Belgeler/gezgin.txt", "gezgin");
  ASSERT_TRUE(pull());
  const auto node = seeded["nodeId"].get<std::int64_t>();
  const auto version = seeded["versionId"].get<std::int64_t>();
  const std::string hash = seeded["hash"].get<std::string>();
  seed_raw({{"id", node},
            {"deviceId", own_},
            {"path", "Belgeler/gezgin.txt"},
            {"kind", "file"},
            {"isDeleted", true},
            {"authorDeviceId", other_}});
  seed_raw({{"id", node},
            {"deviceId", own_},
            {"path", "Belgeler/Yer/gezgin.txt"},
            {"kind", "file"},
            {"versionId", version},
            {"hash", hash},
            {"size", 6},
            {"authorDeviceId", other_}});
  ASSERT_TRUE(pull());
  EXPECT_FALSE(fs::exists(root_ / "gezgin.txt"));
  EXPECT_EQ(read_file(root_ / "Yer" / "gezgin.txt"), "gezgin");
}

TEST_F(PullerTest, ADeletionAfterTheNodesLiveEntryInThePageIsApplied) {
  // Made and deleted before this device pulled: both entries arrive in one page.
  seed_own("Belgeler/gelip.txt", "gelip giden");
  seed({{"deviceId", own_}, {"path", "Belgeler/gelip.txt"}, {"delete", true}});
  // Moved and then deleted at its new place.
  seed_own("Belgeler/gezgin.txt", "gezgin");
  ASSERT_TRUE(pull());
  ASSERT_EQ(read_file(root_ / "gezgin.txt"), "gezgin");
  seed({{"deviceId", own_}, {"movedFrom", "Belgeler/gezgin.txt"}, {"path", "Belgeler/Yer/gezgin.txt"}});
  seed({{"deviceId", own_}, {"path", "Belgeler/Yer/gezgin.txt"}, {"delete", true}});
  ASSERT_TRUE(pull());
  EXPECT_FALSE(fs::exists(root_ / "gelip.txt"));
  EXPECT_FALSE(fs::exists(root_ / "gezgin.txt"));
  EXPECT_FALSE(fs::exists(root_ / "Yer" / "gezgin.txt"));
  EXPECT_FALSE(row(own_, "Belgeler/gelip.txt"));
  EXPECT_FALSE(row(own_, "Belgeler/gezgin.txt"));
  EXPECT_FALSE(row(own_, "Belgeler/Yer/gezgin.txt"));
}

TEST_F(PullerTest, ADeletionOfAVersionOlderThanTheOneHereKeepsTheFile) {
  auto first = seed_own("Belgeler/kurban.txt", "ilk");
  ASSERT_TRUE(pull());
  auto edited = seed_own("Belgeler/kurban.txt", "düzenlenmiş");
  ASSERT_TRUE(pull());
  ASSERT_EQ(read_file(root_ / "kurban.txt"), "düzenlenmiş");
  const auto node = first["nodeId"].get<std::int64_t>();
  const auto deletion = [&](const Json& version) {
    return Json{{"id", node},
                {"deviceId", own_},
                {"path", "Belgeler/kurban.txt"},
                {"kind", "file"},
                {"versionId", version["versionId"]},
                {"hash", version["hash"]},
                {"isDeleted", true},
                {"authorDeviceId", other_}};
  };
  // A deletion of the first version, made without seeing the edit: the edit here stays, with its row.
  seed_raw(deletion(first));
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "kurban.txt"), "düzenlenmiş");
  ASSERT_TRUE(row(own_, "Belgeler/kurban.txt"));
  EXPECT_EQ(row(own_, "Belgeler/kurban.txt")->version_id, edited["versionId"].get<std::int64_t>());
  // A deletion of the version held here deletes it.
  seed_raw(deletion(edited));
  ASSERT_TRUE(pull());
  EXPECT_FALSE(fs::exists(root_ / "kurban.txt"));
  EXPECT_FALSE(row(own_, "Belgeler/kurban.txt"));
}

TEST_F(PullerTest, ChangesWithoutAPlaceOrAVersionArePassedOver) {
  seed_raw({{"id", 900001},
            {"deviceId", own_},
            {"path", "Belgeler/surumsuz.txt"},
            {"kind", "file"},
            {"hash", std::string(64, 'a')}});
  seed_raw({{"id", 900002}, {"deviceId", own_}, {"path", "Belgeler/ozetsiz.txt"}, {"kind", "file"}, {"versionId", 1}});
  seed_raw({{"id", 900003},
            {"deviceId", own_},
            {"path", "BaskaKok/x.txt"},
            {"kind", "file"},
            {"versionId", 1},
            {"hash", std::string(64, 'a')}});
  seed_raw({{"id", 900004},
            {"deviceId", 987654},
            {"path", "x.txt"},
            {"kind", "file"},
            {"versionId", 1},
            {"hash", std::string(64, 'a')}});
  // A version the service no longer serves: the download is refused and the change skipped.
  seed_raw({{"id", 900005},
            {"deviceId", own_},
            {"path", "Belgeler/gitmis.txt"},
            {"kind", "file"},
            {"versionId", 99999999},
            {"hash", std::string(64, 'a')}});
  auto good = seed_own("Belgeler/iyi.txt", "iyi");
  ASSERT_TRUE(pull());
  EXPECT_EQ(read_file(root_ / "iyi.txt"), "iyi");
  for (auto name : {"surumsuz.txt", "ozetsiz.txt", "gitmis.txt", "gitmis.txt.zemlor-tmp"})
    EXPECT_FALSE(fs::exists(root_ / name)) << name;
  EXPECT_FALSE(fs::exists(home_.path / "BaskaKok"));
  EXPECT_FALSE(row(own_, "Belgeler/gitmis.txt"));
  EXPECT_EQ(last_seq(), good["entry"]["seq"].get<std::int64_t>());
}

}  // namespace
}  // namespace ostrel::sync_testing
