// Two devices of one user kept in step through the stand-in: creations, edits, deletions and an edit on
// both reach the other device.

#include "two_devices.h"

#include <algorithm>

namespace ostrel::sync_testing {
namespace {

using namespace std::chrono_literals;

TEST_F(TwoDevices, CreationsEditsDeletionsAndAnEditOnBothReachTheOtherDevice) {
  const std::string text = "merhaba dünya";
  const std::string big = patterned((4u << 20) + 12345);  // more than one block
  write_file(docs_ / "not.txt", text);
  write_file(docs_ / "büyük.bin", big);
  write_file(docs_ / "alt" / "boş.txt", "");
  a_id_ = register_device(a_->device, Json::array({dir_root(docs_, "Belgeler")}), nullptr, "Ev PC");
  start(a_->device);
  wait_service(a_->device, "Belgeler/not.txt", text);
  wait_service(a_->device, "Belgeler/büyük.bin", big);
  wait_service(a_->device, "Belgeler/alt/boş.txt", std::string());

  // B mirrors A and receives every file byte for byte.
  b_id_ = register_device(b_->device, Json::array(), (b_->home / "Aynalar").string(), "İş PC");
  ASSERT_NE(a_id_, b_id_);
  b_->device.value("sync_set_mirrors",
                   {{"mirrors", Json::array({{{"sourceDeviceId", a_id_}, {"sourcePath", ""}, {"enabled", true}}})},
                    {"mirrorRoot", (b_->home / "Aynalar").string()}});
  start(b_->device);
  const auto b_note = on_b("Belgeler/not.txt");
  EXPECT_TRUE(b_note.string().starts_with((b_->home / "Aynalar").string())) << b_note;
  pull_until(b_->device, b_note, text);
  pull_until(b_->device, on_b("Belgeler/büyük.bin"), big);
  pull_until(b_->device, on_b("Belgeler/alt/boş.txt"), std::string());

  // An edit on B reaches A.
  const std::string edited = "B'de düzenlendi";
  write_file(b_note, edited);
  wait_service(b_->device, "Belgeler/not.txt", edited);
  pull_until(a_->device, docs_ / "not.txt", edited);

  // A deletion on A removes the file on B.
  std::filesystem::remove(docs_ / "büyük.bin");
  wait_service(a_->device, "Belgeler/büyük.bin", std::nullopt);
  pull_until(b_->device, on_b("Belgeler/büyük.bin"), std::nullopt);
  EXPECT_EQ(read_bytes(b_note), edited);

  // Both edit one file before either pulls: the later commit is a conflict, its device reports it, and
  // no device loses its own edit to a pull.
  const auto a_seen = a_->device.events().size();
  const auto b_seen = b_->device.events().size();
  write_file(docs_ / "not.txt", "A'nın sürümü");
  write_file(b_note, "B'nin sürümü");
  auto conflict_after = [](Device& d, std::size_t from) {
    const auto& events = d.events();
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i]["event"] == "sync:conflict") return std::optional<Json>(events[i]["payload"]);
    return std::optional<Json>();
  };
  std::optional<Json> conflict;
  wait_until(
      a_->device,
      [&] {
        b_->device.run("sync_status");
        conflict = conflict_after(a_->device, a_seen);
        if (!conflict) conflict = conflict_after(b_->device, b_seen);
        return conflict.has_value();
      },
      "a conflict on either device");
  ASSERT_TRUE(conflict);
  EXPECT_EQ((*conflict)["path"], "Belgeler/not.txt");
  EXPECT_EQ((*conflict)["deviceId"], a_id_);
  // A pull on each device afterwards (every pull ends with sync:changed), so that an overwrite would show.
  for (Device* d : {&a_->device, &b_->device}) {
    const auto from = d->events().size();
    d->run("sync_pull_now");
    wait_until(
        *d,
        [&] {
          for (std::size_t i = from; i < d->events().size(); ++i)
            if (d->events()[i]["event"] == "sync:changed") return true;
          return false;
        },
        "a pull after the conflict");
  }
  const auto a_text = read_bytes(docs_ / "not.txt");
  const auto b_text = read_bytes(b_note);
  // The head version stays on the side that committed first; the other side keeps what it wrote.
  EXPECT_EQ(a_text, "A'nın sürümü");
  EXPECT_EQ(b_text, "B'nin sürümü");
}

// The page settles a conflict by keeping both while the device has not yet heard that the user is done
// with it: the service's head and the kept copy reach the folder all the same, and the conflict is no
// longer listed; a pull that meets the resolution first does not keep the local side for good.
TEST_F(TwoDevices, AConflictKeptBothOnTheServiceSettlesHereBeforeTheConflictIsMarkedDone) {
  write_file(docs_ / "rapor.txt", "ilk");
  a_id_ = register_device(a_->device, Json::array({dir_root(docs_, "Belgeler")}), nullptr, "Ev PC");
  b_id_ = register_device(b_->device, Json::array(), (b_->home / "Aynalar").string(), "İş PC");
  start(a_->device);
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/rapor.txt", std::string("ilk")));

  // The other device's edit lands while A does not read the feed, so A commits against the head it knew.
  const std::string theirs = "tabletin düzeltmesi", mine = "bu cihazın düzeltmesi";
  const auto seen = a_->device.events().size();
  service().fault(
      {{"method", "GET"}, {"path", "/api/sync/changes"}, {"status", 503}, {"body", {{"error", "bakımda"}}}});
  service().call("POST", "/__control/sync/web/files",
                 Json{{"username", user_},
                      {"deviceId", a_id_},
                      {"path", "Belgeler/rapor.txt"},
                      {"content", theirs},
                      {"authorDeviceId", b_id_}});
  write_file(docs_ / "rapor.txt", mine);
  Json conflict;
  const bool conflicted = wait_until(
      a_->device,
      [&] {
        const auto& events = a_->device.events();
        for (std::size_t i = seen; i < events.size(); ++i)
          if (events[i]["event"] == "sync:conflict") conflict = events[i]["payload"];
        return conflict.is_object();
      },
      "the conflict");
  service().clear_faults();
  ASSERT_TRUE(conflicted);

  // The head that this device had not seen comes in the feed before the conflict: it replaces nothing.
  pull_now(a_->device);
  EXPECT_EQ(read_bytes(docs_ / "rapor.txt"), mine);
  ASSERT_EQ(a_->device.value("sync_conflicts").size(), 1u);

  auto resolved = service().call(
      "POST", "/api/sync/versions/" + std::to_string(conflict["versionId"].get<std::int64_t>()) + "/resolve",
      Json{{"action", "keep_both"}}, {{"Authorization", "Bearer " + token_}});
  ASSERT_EQ(resolved.status, 200) << resolved.body;
  EXPECT_TRUE(pull_until(a_->device, docs_ / "rapor (Ev PC).txt", mine));
  EXPECT_TRUE(pull_until(a_->device, docs_ / "rapor.txt", theirs));
  EXPECT_TRUE(a_->device.value("sync_conflicts").empty());
  // And the settled folder stays so: a full pass sends nothing back over the head.
  full_pass(a_->device);
  EXPECT_EQ(read_bytes(docs_ / "rapor.txt"), theirs);
  EXPECT_EQ(service_tree(),
            (Tree{{"rapor.txt", session::sha256_hex(theirs)}, {"rapor (Ev PC).txt", session::sha256_hex(mine)}}));
}

// A device that crashed and starts again looks at every folder, the mirrors of other devices included,
// from before its first scan: an edit made in a mirror just after that scan is sent too.
TEST_F(TwoDevices, AnEditInAMirrorJustAfterTheFirstScanOfARestartIsSent) {
  write_file(docs_ / "not.txt", "ilk");
  pair("Belgeler/not.txt");
  const auto b_note = on_b("Belgeler/not.txt");
  // The heartbeat after the first scan is held for a while, so that the edit falls between that scan
  // and the engine's next pass.
  service().fault({{"method", "POST"}, {"path", "/api/sync/heartbeat"}, {"stallMs", 4000}, {"times", 1}});
  service().forget_requests();
  b_->device.crash_and_start_again();
  start(b_->device);
  ASSERT_TRUE(wait_until(
      b_->device, [&] { return !service().requests("/api/sync/heartbeat").empty(); }, "B's first heartbeat"));
  write_file(b_note, "yeniden başladıktan hemen sonra");
  EXPECT_TRUE(wait_service(b_->device, "Belgeler/not.txt", std::string("yeniden başladıktan hemen sonra"),
                           std::chrono::seconds(30)));
  EXPECT_TRUE(pull_until(a_->device, docs_ / "not.txt", std::string("yeniden başladıktan hemen sonra"),
                         std::chrono::seconds(30)));
}

// Names that the file system allows but that are awkward on the way: the longest name a folder can hold
// (the download's temporary name must still fit), and a name that is not valid UTF-8 (it reaches the
// other device under its repaired name, and its own device goes on treating the original as that file).
TEST_F(TwoDevices, TheLongestNameAndANameThatIsNotUtf8ReachTheOtherDeviceAndComeBack) {
  const std::string longest = std::string(251, 'u') + ".txt";  // 255 bytes
  ASSERT_EQ(longest.size(), 255u);
  const std::string invalid = "caf\xe9.txt";  // Latin-1, not UTF-8
  const std::string repaired = "caf\xef\xbf\xbd.txt";
  write_file(docs_ / longest, "uzun ad");
  write_file(docs_ / invalid, "ilk");
  a_id_ = register_device(a_->device, Json::array({dir_root(docs_, "Belgeler")}), nullptr, "Ev PC");
  start(a_->device);
  wait_service(a_->device, "Belgeler/" + longest, std::string("uzun ad"));
  wait_service(a_->device, "Belgeler/" + repaired, std::string("ilk"));

  b_id_ = register_device(b_->device, Json::array(), (b_->home / "Aynalar").string(), "İş PC");
  b_->device.value("sync_set_mirrors",
                   {{"mirrors", Json::array({{{"sourceDeviceId", a_id_}, {"sourcePath", ""}, {"enabled", true}}})},
                    {"mirrorRoot", (b_->home / "Aynalar").string()}});
  start(b_->device);
  pull_until(b_->device, on_b("Belgeler/" + longest), std::string("uzun ad"));
  const auto b_repaired = on_b("Belgeler/" + repaired);
  EXPECT_EQ(b_repaired.filename().string(), repaired);
  pull_until(b_->device, b_repaired, std::string("ilk"));

  // B's edit comes back into A's original file: no second file under the repaired name, and A's next
  // full pass neither sends the old content again nor takes the original for gone.
  write_file(b_repaired, "B'den");
  wait_service(b_->device, "Belgeler/" + repaired, std::string("B'den"));
  pull_until(a_->device, docs_ / invalid, std::string("B'den"));
  EXPECT_FALSE(std::filesystem::exists(docs_ / repaired));
  full_pass(a_->device);
  const Json doc = Json::parse(service().call("GET", "/__control/sync/nodes/" + user_).body);
  for (const auto& n : doc["nodes"]) {
    if (n["path"] != "Belgeler/" + repaired) continue;
    EXPECT_EQ(n["hash"], session::sha256_hex(std::string("B'den")));
    EXPECT_FALSE(n["hasConflict"].get<bool>());
    EXPECT_FALSE(n["isDeleted"].get<bool>());
  }
  EXPECT_FALSE(std::filesystem::exists(docs_ / repaired));
  EXPECT_EQ(read_bytes(docs_ / invalid), "B'den");

  // A deletion on B removes A's original.
  std::filesystem::remove(b_repaired);
  wait_service(b_->device, "Belgeler/" + repaired, std::nullopt);
  pull_until(a_->device, docs_ / invalid, std::nullopt);
}

// A backslash in a local name stands for a folder separator on the service, so a name that would
// leave its folder that way ("..\..\up.txt") is not sent; the device says which file it skipped, and
// every other file syncs, a harmless backslash name with today's conversion.
TEST_F(TwoDevices, ABackslashNameThatWouldLeaveItsFolderIsNotSentAndNamedInTheStatus) {
  const std::vector<std::string> refused = {"..\\..\\up.txt", "a\\..\\..\\b.txt", "\\\\x.txt", "x\\.\\y.txt"};
  for (const auto& name : refused) write_file(docs_ / name, "dışarı");
  write_file(docs_ / "a\\b.txt", "içeride");
  write_file(docs_ / "düz.txt", "düz");
  a_id_ = register_device(a_->device, Json::array({dir_root(docs_, "Belgeler")}), nullptr, "Ev PC");
  start(a_->device);
  wait_service(a_->device, "Belgeler/a/b.txt", std::string("içeride"));
  wait_service(a_->device, "Belgeler/düz.txt", std::string("düz"));
  std::string shown;
  wait_until(
      a_->device,
      [&] {
        for (const auto& e : a_->device.events()) {
          if (e["event"] != "sync:error") continue;
          shown = e["payload"]["message"].get<std::string>();
          if (shown.find((docs_ / refused[0]).string()) != std::string::npos) return true;
        }
        return false;
      },
      "an error naming the refused file");
  const Json doc = Json::parse(service().call("GET", "/__control/sync/nodes/" + user_).body);
  std::vector<std::string> paths;
  for (const auto& n : doc["nodes"]) paths.push_back(n["path"].get<std::string>());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"Belgeler/a/b.txt", "Belgeler/düz.txt"})) << shown;

  // The status keeps naming it through the pulls that follow, until the file is renamed.
  pull_now(a_->device);
  pull_now(a_->device);
  const Json after = status(a_->device);
  EXPECT_EQ(after["state"], "error") << after.dump();
  EXPECT_NE(after["error"].dump().find("Dosya adı senkrona uygun değil, atlandı: "), std::string::npos) << after.dump();
  for (std::size_t i = 0; i < refused.size(); ++i)
    std::filesystem::rename(docs_ / refused[i], docs_ / ("düzeltildi " + std::to_string(i) + ".txt"));
  EXPECT_TRUE(wait_service(a_->device, "Belgeler/düzeltildi 0.txt", std::string("dışarı"), std::chrono::seconds(30)));
  EXPECT_TRUE(wait_status(
      a_->device, [](const Json& s) { return s["state"] == "idle" && s["error"].is_null(); },
      "A's status back to idle once every name is fixed"));
}

}  // namespace
}  // namespace ostrel::sync_testing
