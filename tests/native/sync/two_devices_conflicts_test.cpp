// A device that holds its side of an open conflict: the side outlives a crash, and a deletion, a kind
// change or a move that meets it ends with every device holding what the service holds.

#include "two_devices.h"

namespace ostrel::sync_testing {
namespace {

class TwoDevicesConflicts : public TwoDevices {
 protected:
  // A syncs `rel` (below "Belgeler/") with `first`; then another device's edit lands on the service while
  // A cannot read the feed, and A, editing the file itself, commits its side against the old head. Gives
  // the conflict A reported, after a pull that brought the head A had not seen (which replaced nothing).
  Json conflict_on_a(const std::string& rel, const std::string& first, const std::string& theirs,
                     const std::string& mine) {
    write_file(docs_ / rel, first);
    a_id_ = register_device(a_->device, Json::array({dir_root(docs_, "Belgeler")}), nullptr, "Ev PC");
    b_id_ = register_device(b_->device, Json::array(), (b_->home / "Aynalar").string(), "İş PC");
    start(a_->device);
    if (!wait_service(a_->device, "Belgeler/" + rel, first)) return Json();
    const auto seen = a_->device.events().size();
    service().fault(
        {{"method", "GET"}, {"path", "/api/sync/changes"}, {"status", 503}, {"body", {{"error", "bakımda"}}}});
    other_edit(rel, theirs);
    write_file(docs_ / rel, mine);
    Json conflict;
    wait_until(
        a_->device,
        [&] {
          const auto& events = a_->device.events();
          for (std::size_t i = seen; i < events.size(); ++i)
            if (events[i]["event"] == "sync:conflict") conflict = events[i]["payload"];
          return conflict.is_object();
        },
        "the conflict");
    service().clear_faults();
    pull_now(a_->device);
    EXPECT_EQ(read_bytes(docs_ / rel), mine);
    return conflict;
  }
  // A version of A's file committed by device B; while the conflict is open the service still marks the
  // node in the feed entry.
  void other_edit(const std::string& rel, const std::string& bytes, bool open_conflict = false) {
    auto made = service().call("POST", "/__control/sync/changes",
                               Json{{"username", user_},
                                    {"deviceId", a_id_},
                                    {"path", "Belgeler/" + rel},
                                    {"contentBase64", base64(bytes)},
                                    {"hasConflict", open_conflict},
                                    {"authorDeviceId", b_id_}});
    ASSERT_EQ(made.status, 201) << made.body;
  }
  // Device B deletes A's file, naming the head it saw; the node keeps the service's conflict mark.
  void other_delete(const std::string& rel) {
    auto made = service().call("POST", "/__control/sync/changes",
                               Json{{"username", user_},
                                    {"deviceId", a_id_},
                                    {"path", "Belgeler/" + rel},
                                    {"delete", true},
                                    {"hasConflict", true},
                                    {"authorDeviceId", b_id_}});
    ASSERT_EQ(made.status, 201) << made.body;
  }
  void crash_and_start(Device& d) {
    d.crash_and_start_again();
    start(d);
  }
};

TEST_F(TwoDevicesConflicts, ThisDevicesSideOfAnOpenConflictOutlivesACrash) {
  const std::string mine = "bu cihazın düzeltmesi";
  const Json conflict = conflict_on_a("rapor.txt", "ilk", "tabletin düzeltmesi", mine);
  ASSERT_TRUE(conflict.is_object());

  // A dies and starts again; the other side edits the file once more while the conflict is open.
  crash_and_start(a_->device);
  other_edit("rapor.txt", "tabletin ikinci düzeltmesi", true);
  pull_now(a_->device);
  pull_now(a_->device);
  EXPECT_EQ(read_bytes(docs_ / "rapor.txt"), mine);
  // The conflict is still there to be settled from this device's page.
  const Json listed = a_->device.value("sync_conflicts");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["versionId"], conflict["versionId"]);

  // Settled by taking this side: the side becomes the head, and the folder stays as it is.
  auto resolved = service().call(
      "POST", "/api/sync/versions/" + std::to_string(conflict["versionId"].get<std::int64_t>()) + "/resolve",
      Json{{"action", "make_current"}}, {{"Authorization", "Bearer " + token_}});
  ASSERT_EQ(resolved.status, 200) << resolved.body;
  a_->device.value("sync_conflict_done", {{"nodeId", conflict["nodeId"]}});
  pull_now(a_->device);
  full_pass(a_->device);
  EXPECT_EQ(read_bytes(docs_ / "rapor.txt"), mine);
  EXPECT_EQ(service_tree(), (Tree{{"rapor.txt", session::sha256_hex(mine)}}));
}

// A deletion made elsewhere names the head it saw, never this device's side: the side, which no device
// deleted, goes to the service again as the file, and every device gets it, rather than staying here for
// good, its row naming a version newer than the deleted one, while the service holds nothing.
TEST_F(TwoDevicesConflicts, ADeletionElsewhereThatNeverSawThisSideBringsTheSideBack) {
  const std::string mine = "bu cihazın düzeltmesi";
  ASSERT_TRUE(conflict_on_a("rapor.txt", "ilk", "tabletin düzeltmesi", mine).is_object());
  other_delete("rapor.txt");
  pull_now(a_->device);
  EXPECT_TRUE(wait_service(a_->device, "Belgeler/rapor.txt", mine, Seconds(30)));
  pull_now(a_->device);
  EXPECT_EQ(read_bytes(docs_ / "rapor.txt"), mine);
  EXPECT_EQ(service_tree(), (Tree{{"rapor.txt", session::sha256_hex(mine)}}));
}

// Elsewhere the folder becomes a file while this device holds its side of a file inside it: the folder,
// which still holds the side, gives way under a conflict name, and both the new file and the side end on
// the service and here; were the folder to stay, the file would never come ("…: hedef bir dosya değil"
// for good).
TEST_F(TwoDevicesConflicts, AFolderThatBecomesAFileElsewhereAroundThisSideKeepsBoth) {
  const std::string mine = "bu cihazın düzeltmesi";
  ASSERT_TRUE(conflict_on_a("kutu/ic.txt", "ilk", "tabletin düzeltmesi", mine).is_object());
  other_delete("kutu/ic.txt");
  other_edit("kutu", "artık bir dosya");
  const Tree want{{"kutu", session::sha256_hex(std::string("artık bir dosya"))},
                  {"kutu (çakışma)", "dir"},
                  {"kutu (çakışma)/ic.txt", session::sha256_hex(mine)}};
  EXPECT_TRUE(pull_tree_until(a_->device, docs_, want));
  EXPECT_TRUE(wait_service(a_->device, "Belgeler/kutu (çakışma)/ic.txt", mine, Seconds(30)));
  EXPECT_EQ(service_tree(), files_of(want)) << describe(service_tree());
  const Json s = status(a_->device);
  EXPECT_NE(s["state"], "error") << s.dump();
}

// The service itself puts a file where this device's folder holds synced files (a copy kept beside a
// conflict's head, named as that folder is): no device holds the file, so none would give way, and
// every pull would stop there ("…: hedef bir dosya değil") for good. The device whose folder it is takes
// the file under a conflict name, and the service then holds it there.
TEST_F(TwoDevicesConflicts, AFileTheServiceMadeOverThisDevicesFolderComesUnderAConflictName) {
  write_file(docs_ / "kutu" / "ic.txt", "iç");
  a_id_ = register_device(a_->device, Json::array({dir_root(docs_, "Belgeler")}), nullptr, "Ev PC");
  b_id_ = register_device(b_->device, Json::array(), (b_->home / "Aynalar").string(), "İş PC");
  start(a_->device);
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/kutu/ic.txt", std::string("iç")));
  auto made = service().call("POST", "/__control/sync/changes",
                             Json{{"username", user_},
                                  {"deviceId", a_id_},
                                  {"path", "Belgeler/kutu"},
                                  {"contentBase64", base64("hizmetin kopyası")}});
  ASSERT_EQ(made.status, 201) << made.body;
  const Tree want{{"kutu", "dir"},
                  {"kutu/ic.txt", session::sha256_hex(std::string("iç"))},
                  {"kutu (çakışma)", session::sha256_hex(std::string("hizmetin kopyası"))}};
  EXPECT_TRUE(pull_tree_until(a_->device, docs_, want));
  EXPECT_TRUE(wait_service(a_->device, "Belgeler/kutu (çakışma)", std::string("hizmetin kopyası"), Seconds(30)));
  pull_now(a_->device);
  EXPECT_EQ(service_tree(), files_of(want)) << describe(service_tree());
  const Json s = status(a_->device);
  EXPECT_NE(s["state"], "error") << s.dump();
}

// This device learns of a conflict on its file from the feed (another device's side, listed without a
// version of this device's) while its own edit of the file is still unsent, and then sends that edit,
// which the service keeps as this device's side. The side takes the listed conflict over: were the
// answer passed by because the conflict is listed already, nothing would protect the side, and the next
// head of the node would replace the file here.
TEST_F(TwoDevicesConflicts, ThisDevicesSideSentAfterTheFeedReportedTheConflictStaysTheSide) {
  const std::string rel = "rapor.txt", mine = "bu cihazın düzeltmesi";
  write_file(docs_ / rel, "ilk");
  a_id_ = register_device(a_->device, Json::array({dir_root(docs_, "Belgeler")}), nullptr, "Ev PC");
  b_id_ = register_device(b_->device, Json::array(), (b_->home / "Aynalar").string(), "İş PC");
  start(a_->device);
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/" + rel, std::string("ilk")));

  // A's commits wait while its pull brings another device's edit, marked as a conflict: the edit made
  // here stays (it is not the version its row records), and the conflict is listed from the feed.
  service().fault(
      {{"method", "POST"}, {"path", "/api/sync/commit"}, {"status", 503}, {"body", {{"error", "bakımda"}}}});
  write_file(docs_ / rel, mine);
  const auto seen = a_->device.events().size();
  other_edit(rel, "tabletin düzeltmesi", true);
  pull_now(a_->device);
  Json reported;
  ASSERT_TRUE(wait_until(
      a_->device,
      [&] {
        const auto& events = a_->device.events();
        for (std::size_t i = seen; i < events.size(); ++i)
          if (events[i]["event"] == "sync:conflict") reported = events[i]["payload"];
        return reported.is_object();
      },
      "the conflict from the feed"));
  EXPECT_EQ(read_bytes(docs_ / rel), mine);

  // A's edit goes up against the version it was made on, and the service keeps it beside the head.
  service().clear_faults();
  const std::string node = std::to_string(reported["nodeId"].get<std::int64_t>());
  ASSERT_TRUE(wait_until(
      a_->device,
      [&] {
        auto versions = service().call("GET", "/api/sync/nodes/" + node + "/versions", std::nullopt,
                                       {{"Authorization", "Bearer " + token_}});
        return versions.body.find(session::sha256_hex(mine)) != std::string::npos;
      },
      "A's side on the service"));

  // The next head of the node, while the conflict is open, leaves A's side here.
  other_edit(rel, "tabletin ikinci düzeltmesi", true);
  pull_now(a_->device);
  pull_now(a_->device);
  EXPECT_EQ(read_bytes(docs_ / rel), mine);
  const Json listed = a_->device.value("sync_conflicts");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_NE(listed[0]["versionId"], 0) << listed.dump();
}

// The user moves the file that holds this device's side. The service refuses the move (the side is not
// the head), so the moved file goes up as a file of its own at once, and the old name gets the head
// back, rather than the old name's row being dropped (the file would never come back) and the moved file
// waiting for the full scan ten minutes later.
TEST_F(TwoDevicesConflicts, MovingThisSideSendsItUnderTheNewNameAndTheOldNameGetsTheHead) {
  const std::string theirs = "tabletin düzeltmesi", mine = "bu cihazın düzeltmesi";
  ASSERT_TRUE(conflict_on_a("rapor.txt", "ilk", theirs, mine).is_object());
  std::filesystem::rename(docs_ / "rapor.txt", docs_ / "taşındı.txt");
  EXPECT_TRUE(wait_service(a_->device, "Belgeler/taşındı.txt", mine, Seconds(30)));
  EXPECT_TRUE(pull_until(a_->device, docs_ / "rapor.txt", theirs, Seconds(30)));
  EXPECT_EQ(service_tree(),
            (Tree{{"rapor.txt", session::sha256_hex(theirs)}, {"taşındı.txt", session::sha256_hex(mine)}}));
  EXPECT_EQ(files_of(tree(docs_)), service_tree()) << describe(tree(docs_));
}

// The user deletes the file that holds this device's side. The service refuses the deletion (it names
// the side, not the head), so the head comes back here. Were the row to go with the refused deletion, the
// file would never come back and the device would show idle.
TEST_F(TwoDevicesConflicts, DeletingThisSideBringsTheHeadBack) {
  const std::string theirs = "tabletin düzeltmesi";
  ASSERT_TRUE(conflict_on_a("rapor.txt", "ilk", theirs, "bu cihazın düzeltmesi").is_object());
  std::filesystem::remove(docs_ / "rapor.txt");
  EXPECT_TRUE(pull_until(a_->device, docs_ / "rapor.txt", theirs, Seconds(30)));
  EXPECT_EQ(service_tree(), (Tree{{"rapor.txt", session::sha256_hex(theirs)}}));
}

}  // namespace
}  // namespace ostrel::sync_testing
