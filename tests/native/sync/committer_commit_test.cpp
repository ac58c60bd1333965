// Local files reaching the stand-in through the engine of a command runner: the exact commit bodies,
// block checks and uploads, batch sizes, moves, deletions and conflicts.

#include "engine_fixture.h"

#include "session/hashing.h"

#include <fmt/format.h>

namespace ostrel::sync_testing {
namespace {

// The hash a commit must carry for a file of zero bytes. The first test pairs it with size 0 and
// an empty block list.
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// 4u << 20 is 4,194,304 bytes. A file of kBlock + 5 bytes is therefore cut into one full block and
// a tail of 5 bytes, which the test of the shared block counts on.
constexpr std::size_t kBlock = 4u << 20;

// Gives the digest as hex text, the same form that stands in the commit bodies and at the end of a
// block's path.
std::string sha(const std::string& bytes) { return session::sha256_hex(bytes); }

// Joins the changes of several commits into one array in request order, so that a test can count
// or search them without knowing how they were split into batches.
Json commit_changes(const std::vector<Json>& commits) {
  Json all = Json::array();
  for (const auto& c : commits) {
    const Json body = Json::parse(body_of(c));
    for (const auto& change : body["changes"]) all.push_back(change);
  }
  return all;
}

// The body is compared as text and not as parsed JSON, so key order and absent keys count too: a
// file the service has not seen carries no baseVersionId, and a commit to the device's own
// namespace writes targetDeviceId as null.
TEST(SyncCommit, AnEmptyFileIsCommittedWithTheExactBodyAndNoBlockRequest) {
  SyncedDevice d;
  const auto docs = d.home() / "Belgeler";
  write_file(docs / "bos.txt", "");
  d.register_with(Json::array({dir_root(docs, "Belgeler")}));
  d.start();
  // The argument is the event position to search from, and 0 takes in everything since the start.
  // The returned position bounds the events seen so far; tests with a second pass hand it to the
  // next wait.
  d.wait_committed(0);

  EXPECT_TRUE(d.requests_to("POST", "/api/sync/blocks/check").empty());
  EXPECT_TRUE(d.requests_to("PUT", "/api/sync/blocks/*").empty());
  auto commits = d.requests_to("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 1u);
  // Doubled braces are fmt's escape for a single one, so only the two lone {} are filled in. The
  // mtime is read back from the disk because the test does not choose it.
  EXPECT_EQ(
      body_of(commits[0]),
      fmt::format(
          R"({{"targetDeviceId":null,"changes":[{{"path":"Belgeler/bos.txt","kind":"file","size":0,"hash":"{}","blocks":[],"mtime":"{}"}}]}})",
          kEmpty, iso_mtime(docs / "bos.txt")));
  EXPECT_EQ(commits[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(commits[0]["headers"]["x-sync-device"], std::to_string(d.device_id()));

  // The heartbeat, which follows the commit in the pass, went out with no body, and the status ends idle
  // with the time of the pass.
  d.wait_requests("POST", "/api/sync/heartbeat", 1);
  auto beats = d.requests_to("POST", "/api/sync/heartbeat");
  ASSERT_FALSE(beats.empty());
  EXPECT_EQ(body_of(beats[0]), "");
  Json status = d.device().value("sync_status");
  EXPECT_EQ(status["state"], "idle");
  EXPECT_TRUE(status["lastSyncAt"].is_string());
  auto nodes = d.nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]["path"], "Belgeler/bos.txt");
}

// The two files hold four blocks between them, but only three differ: the run of 'a' and the two
// tails of 5 bytes. Both the check and the uploads must count 3.
TEST(SyncCommit, ABlockSharedByTwoFilesGoesUpOnceAndTheServiceGetsEveryByte) {
  SyncedDevice d;
  const auto docs = d.home() / "Belgeler";
  const std::string first(kBlock, 'a');
  write_file(docs / "bir.bin", first + "son-1");
  write_file(docs / "iki.bin", first + "son-2");
  d.register_with(Json::array({dir_root(docs, "Belgeler")}));
  d.start();
  const auto after = d.wait_committed(0);

  auto checks = d.requests_to("POST", "/api/sync/blocks/check");
  ASSERT_EQ(checks.size(), 1u);
  auto hashes = Json::parse(body_of(checks[0]))["hashes"];
  // The shared digest is listed once in the question to the service, so duplicates are already
  // gone before the check and not only before the upload.
  EXPECT_EQ(hashes.size(), 3u);
  auto puts = d.requests_to("PUT", "/api/sync/blocks/*");
  ASSERT_EQ(puts.size(), 3u);
  // The stand-in keeps no block bodies in its record (only their length): the bytes are read back from
  // its block store, each under the digest it was sent to.
  std::set<std::string> stored;
  for (const auto& p : puts) {
    EXPECT_EQ(p["headers"]["content-type"], "application/octet-stream");
    const std::string path = p["path"].get<std::string>();
    // This request goes straight to the service with the device's token. The list of uploads was
    // taken before it, so the read does not disturb the count above.
    const auto back = service().call("GET", path, std::nullopt, {{"Authorization", "Bearer " + d.token()}});
    ASSERT_EQ(back.status, 200) << path;
    // A block's path ends in its digest. Hashing the returned bytes again and rebuilding the path
    // shows that the body belongs to the address it was sent to.
    EXPECT_EQ("/api/sync/blocks/" + sha(back.body), path);
    EXPECT_EQ(p["bodyLength"].get<std::size_t>(), back.body.size()) << path;
    stored.insert(sha(back.body));
  }
  EXPECT_EQ(stored, (std::set<std::string>{sha(first), sha("son-1"), sha("son-2")}));

  // Progress went out for the uploads and was cleared before the commit.
  bool saw_up = false;
  // The search stops at the position the wait returned, so only progress reported up to the
  // awaited commit can satisfy it.
  for (std::size_t i = 0; i < after; ++i) {
    const auto& e = d.device().events()[i];
    // Transferring is null while nothing moves, so the type is tested before its fields are read.
    if (e["event"] == "sync:status" && e["payload"]["transferring"].is_object()) {
      EXPECT_EQ(e["payload"]["transferring"]["dir"], "up");
      EXPECT_EQ(e["payload"]["state"], "syncing");
      saw_up = true;
    }
  }
  EXPECT_TRUE(saw_up);
  EXPECT_TRUE(d.device().value("sync_status")["transferring"].is_null());
}

// 5001 is one more than a full batch of 5000 hashes, which gives checks of 5000 and 1. Commits
// hold up to 1000 changes, so the same files give five full commits and a sixth with one.
TEST(SyncCommit, FiveThousandAndOneFilesAreCheckedAndCommittedInBatches) {
  SyncedDevice d;
  const auto docs = d.home() / "Çok";
  // The number is part of the content, so no two files share a block and hashes, uploads and files
  // all count 5001. With 500 files to a folder, d0 to d9 are full and d10 holds f5000.txt alone.
  for (int i = 0; i < 5001; ++i)
    write_file(docs / fmt::format("d{}", i / 500) / fmt::format("f{}.txt", i), fmt::format("içerik {}", i));
  d.register_with(Json::array({dir_root(docs, "Çok")}));
  d.start();
  // The pass hashes and uploads thousands of files, so this wait gets its own long limit of 240
  // seconds.
  d.wait_committed(0, std::chrono::seconds(240));

  auto checks = d.requests_to("POST", "/api/sync/blocks/check");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(Json::parse(body_of(checks[0]))["hashes"].size(), 5000u);
  EXPECT_EQ(Json::parse(body_of(checks[1]))["hashes"].size(), 1u);
  EXPECT_EQ(d.requests_to("PUT", "/api/sync/blocks/*").size(), 5001u);
  auto commits = d.requests_to("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Json::parse(body_of(commits[i]))["changes"].size(), 1000u);
  EXPECT_EQ(Json::parse(body_of(commits[5]))["changes"].size(), 1u);
  EXPECT_EQ(d.nodes().size(), 5001u);

  // A second pass over the unchanged tree sends nothing.
  service().forget_requests();
  d.device().value("sync_rescan");
  // A pull asked for after the rescan's pull ends only after the next round, whose pass is the full one.
  for (int round = 0; round < 2; ++round) {
    // The position is taken before the pull is asked for. Taken afterwards, it could already lie
    // past the event that the wait needs.
    const auto from = d.events_seen();
    d.device().run("sync_pull_now");
    d.wait_changed(from);
  }
  EXPECT_TRUE(d.requests_to("POST", "/api/sync/commit").empty());
}

TEST(SyncCommit, ARenameIsAMoveWithoutUploadsAndADeletionNamesTheVersionItDeletes) {
  SyncedDevice d;
  const auto docs = d.home() / "Belgeler";
  write_file(docs / "eski.txt", "taşınacak içerik");
  write_file(docs / "silinecek.txt", "gidecek");
  d.register_with(Json::array({dir_root(docs, "Belgeler")}));
  d.start();
  // The position is kept for the wait after the rescan; starting from 0 there would find this
  // first commit again and return too early.
  auto seen = d.wait_committed(0);
  auto first = commit_changes(d.requests_to("POST", "/api/sync/commit"));
  ASSERT_EQ(first.size(), 2u);
  std::int64_t version = 0;
  std::int64_t doomed = 0;
  // The service assigns the version ids, so they are looked up by path. The starting value 0
  // stands for a path that was not found, and the two assertions below stop the test in that case.
  for (const auto& n : d.nodes()) {
    if (n["path"] == "Belgeler/eski.txt") version = n["versionId"].get<std::int64_t>();
    if (n["path"] == "Belgeler/silinecek.txt") doomed = n["versionId"].get<std::int64_t>();
  }
  ASSERT_NE(version, 0);
  ASSERT_NE(doomed, 0);

  service().forget_requests();
  // A rename does not create missing parents, so the target folder has to exist first.
  std::filesystem::create_directories(docs / "alt");
  std::filesystem::rename(docs / "eski.txt", docs / "alt" / "yeni.txt");
  std::filesystem::remove(docs / "silinecek.txt");
  d.device().value("sync_rescan");
  d.wait_committed(seen);

  EXPECT_TRUE(d.requests_to("POST", "/api/sync/blocks/check").empty());
  EXPECT_TRUE(d.requests_to("PUT", "/api/sync/blocks/*").empty());
  auto commits = d.requests_to("POST", "/api/sync/commit");
  ASSERT_EQ(commits.size(), 1u);
  // The move comes before the deletion, and its base is the version known under the old path. A
  // deletion carries neither size, hash, blocks nor mtime. The size counts bytes: "taşınacak
  // içerik" has 16 characters but 19 bytes in UTF-8, since ş, ı and ç take two each. The file fits
  // in one block, so its own hash and its block's hash are equal.
  EXPECT_EQ(
      body_of(commits[0]),
      fmt::format(
          R"({{"targetDeviceId":null,"changes":[{{"path":"Belgeler/alt/yeni.txt","kind":"file","movedFrom":"Belgeler/eski.txt","size":{},"hash":"{}","blocks":["{}"],"mtime":"{}","baseVersionId":{}}},{{"path":"Belgeler/silinecek.txt","kind":"file","baseVersionId":{},"delete":true}}]}})",
          std::string("taşınacak içerik").size(), sha("taşınacak içerik"), sha("taşınacak içerik"),
          iso_mtime(docs / "alt" / "yeni.txt"), version, doomed));
  // The node kept its id through the move.
  bool moved = false;
  for (const auto& n : d.nodes()) {
    // The same version id under the new path shows that the service took the change as a move and
    // made no new version. The deleted file's node stays in the list, marked as deleted.
    if (n["path"] == "Belgeler/alt/yeni.txt") moved = n["versionId"] == version && !n["isDeleted"].get<bool>();
    if (n["path"] == "Belgeler/silinecek.txt") { EXPECT_TRUE(n["isDeleted"].get<bool>()); }
  }
  EXPECT_TRUE(moved);
}

// Files missing along with their whole root are not the same as files deleted inside it: a pass
// that cannot find the root must leave the service's copies alone.
TEST(SyncCommit, ARootFolderThatDisappearsSendsNoDeletions) {
  SyncedDevice d;
  const auto a = d.home() / "A";
  const auto b = d.home() / "B";
  write_file(a / "bir.txt", "1");
  write_file(a / "alt" / "iki.txt", "2");
  write_file(b / "uc.txt", "3");
  d.register_with(Json::array({dir_root(a, "A"), dir_root(b, "B")}));
  d.start();
  auto seen = d.wait_committed(0);
  ASSERT_EQ(commit_changes(d.requests_to("POST", "/api/sync/commit")).size(), 3u);

  // A's folder goes (an unmounted drive looks the same); B gets a new file in the same pass.
  service().forget_requests();
  std::filesystem::rename(a, d.home() / "A-elsewhere");
  // The new file in B gives the pass something to commit, and so an event to wait for. Without it,
  // silence could also mean that the pass had not yet run.
  write_file(b / "dort.txt", "4");
  d.device().value("sync_rescan");
  d.wait_committed(seen);
  auto changes = commit_changes(d.requests_to("POST", "/api/sync/commit"));
  // If the two files of A were taken for deletions, there would be three changes here instead of
  // one.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["path"], "B/dort.txt");
  EXPECT_FALSE(changes[0].contains("delete"));
}

// Each file left out stands for a different rule: build.log for the service's pattern, gizli/ for
// the folder's own list, the -tmp file for its suffix, the list file for itself, and bag.c for
// being a link. The file in node_modules does go up, because the service's list takes the place of
// the built-in one.
TEST(SyncCommit, IgnoreRulesOfTheServiceAndTheFolderAreRespected) {
  SyncedDevice d;
  const auto docs = d.home() / "Proje";
  write_file(docs / "main.c", "int main;");
  write_file(docs / "build.log", "günlük");
  write_file(docs / "node_modules" / "x.js", "built-in list is replaced");
  write_file(docs / "gizli" / "sir.txt", "gizli");
  write_file(docs / "not.txt.zemlor-tmp", "indiriliyor");
  write_file(docs / ".zemlorignore", "gizli/\n");
  // The link points to a file that is committed itself, so only its being a link can keep bag.c
  // out.
  std::filesystem::create_symlink(docs / "main.c", docs / "bag.c");
  // The rule is set before the engine starts, so that the first pass already works with it; a
  // later change could come after build.log had gone up.
  service().call("POST", "/__control/sync/ignore", Json{{"username", d.user()}, {"global", Json::array({"*.log"})}});
  d.register_with(Json::array({dir_root(docs, "Proje")}));
  d.start();
  d.wait_committed(0);
  auto changes = commit_changes(d.requests_to("POST", "/api/sync/commit"));
  std::set<std::string> paths;
  for (const auto& c : changes) paths.insert(c["path"].get<std::string>());
  EXPECT_EQ(paths, (std::set<std::string>{"Proje/main.c", "Proje/node_modules/x.js"}));
  auto ignore = d.requests_to("GET", "/api/sync/ignore");
  ASSERT_EQ(ignore.size(), 1u);
  EXPECT_EQ(ignore[0]["query"]["deviceId"], std::to_string(d.device_id()));
}

// A conflict needs a service that has a version and a client that does not know of it. The test
// gets there by committing once, deleting the local index and editing the file, so that the next
// commit names no base version.
TEST(SyncCommit, AnEditBasedOnAnOldVersionIsReportedAsAConflict) {
  SyncedDevice d;
  const auto docs = d.home() / "Belgeler";
  write_file(docs / "ortak.txt", "ilk");
  d.register_with(Json::array({dir_root(docs, "Belgeler")}));
  d.start();
  auto seen = d.wait_committed(0);

  // Forgetting the index makes the next edit look new while the service holds a head version.
  // A paused engine holds no pass and no index connection: then it stops, and the index can go.
  d.device().value("sync_pause", {{"paused", true}});
  // The command's return does not show that the running pass is over, so the test waits for the
  // paused status before it stops the engine and touches the index.
  seen = d.wait_event(seen,
                      [](const Json& e) { return e["event"] == "sync:status" && e["payload"]["state"] == "paused"; });
  d.device().value("sync_stop");
  // The pause is lifted while the engine is stopped. That way no pass can run before the index is
  // gone, and the engine started below is free to work.
  d.device().value("sync_pause", {{"paused", false}});
  // SQLite keeps recent writes in the -wal file and its shared memory index in -shm. All three go
  // together, since a leftover log does not belong to a fresh database. Removing a file that is
  // not there is no error.
  for (const char* name : {"index.db", "index.db-wal", "index.db-shm"})
    std::filesystem::remove(d.device().sync_dir() / name);
  write_file(docs / "ortak.txt", "başka");
  d.start();
  seen = d.wait_event(seen, [](const Json& e) { return e["event"] == "sync:conflict"; });
  // The wait returns the position just after the event it found, so the conflict itself is at seen
  // - 1.
  const Json conflict = d.device().events()[seen - 1]["payload"];
  EXPECT_EQ(conflict["path"], "Belgeler/ortak.txt");
  EXPECT_EQ(conflict["deviceId"], d.device_id());
  EXPECT_GT(conflict["nodeId"].get<std::int64_t>(), 0);
  EXPECT_GT(conflict["headVersionId"].get<std::int64_t>(), 0);
  // The lambda is called on the spot and collects the keys as they are stored, so this checks
  // their order as well as their presence.
  EXPECT_EQ(std::vector<std::string>({"nodeId", "path", "deviceId", "versionId", "headVersionId", "at"}), [&] {
    std::vector<std::string> keys;
    for (const auto& [k, v] : conflict.items()) keys.push_back(k);
    return keys;
  }());
  d.wait_changed(seen);

  Json list = d.device().value("sync_conflicts");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], conflict);
  // An id that matches no entry leaves the list as it was, and the command still succeeds; only
  // the recorded node id removes the conflict.
  d.device().value("sync_conflict_done", {{"nodeId", 999999}});
  EXPECT_EQ(d.device().value("sync_conflicts").size(), 1u);
  d.device().value("sync_conflict_done", {{"nodeId", conflict["nodeId"]}});
  EXPECT_TRUE(d.device().value("sync_conflicts").empty());
}

}  // namespace
}  // namespace ostrel::sync_testing
