// Moves between two devices: a file that the other device moved leaves its old place here even when the
// move cannot take it along (its new place is taken by a file of this device's own, or cannot be written
// here and the file is deleted meanwhile), so that no copy outlives its node on the service unseen.

#include "two_devices.h"

namespace ostrel::sync_testing {
namespace {

class TwoDevicesMoves : public TwoDevices {
 protected:
  // Asks the device for a pull until the files of its copy of the folder are `want` (folders left empty
  // are not compared: the service keeps files).
  bool pull_files_until(Device& d, const std::filesystem::path& folder, const Tree& want) {
    auto last_ask = std::chrono::steady_clock::now() - Seconds(10);
    const bool same = wait_until(
        d,
        [&] {
          if (files_of(tree(folder)) == want) return true;
          if (std::chrono::steady_clock::now() - last_ask > Seconds(5)) {
            d.run("sync_pull_now");
            last_ask = std::chrono::steady_clock::now();
          }
          return false;
        },
        "the files of " + folder.string(), Seconds(60));
    if (!same) ADD_FAILURE() << "wanted:" << describe(want) << "\nfound:" << describe(tree(folder));
    return same;
  }

  // A moves a file to a new name while B, away, makes a file of that very name in its copy of A's
  // folder. B's commit of it is a conflict on the moved node, and B's next pull meets A's move and then
  // its own conflict in one page. B keeps its side at the new name and drops the old copy, which the
  // service does not hold any more: kept, with its index row, it would stay for good and never be sent
  // again. Settling the conflict by `action` then leaves both devices with exactly what the service
  // holds, and B coming back once more sends nothing. Each action is a case of its own, from a fresh
  // pair, so that the three run side by side.
  void moved_onto_a_name_this_device_took(const std::string& action) {
    const std::string moved = "A'nın taşıdığı", mine = "B'nin aynı adla yazdığı";
    write_file(docs_ / "a" / "çağ", moved);
    pair("Belgeler/a/çağ");
    const auto b_docs = on_b("Belgeler/a/çağ").parent_path().parent_path();

    offline(b_->device);
    std::filesystem::rename(docs_ / "a" / "çağ", docs_ / "ÇAĞ");
    ASSERT_TRUE(wait_service(a_->device, "Belgeler/ÇAĞ", moved));
    ASSERT_TRUE(wait_service(a_->device, "Belgeler/a/çağ", std::nullopt));
    write_file(b_docs / "ÇAĞ", mine);
    online(b_->device);
    pull_now(b_->device);
    pull_now(b_->device);

    EXPECT_FALSE(std::filesystem::exists(b_docs / "a" / "çağ")) << describe(tree(b_docs));
    EXPECT_EQ(read_bytes(b_docs / "ÇAĞ"), mine);
    const Json conflicts = b_->device.value("sync_conflicts");
    ASSERT_EQ(conflicts.size(), 1u) << conflicts.dump();
    EXPECT_EQ(conflicts[0]["path"], "Belgeler/ÇAĞ");
    EXPECT_EQ(service_tree(), (Tree{{"ÇAĞ", session::sha256_hex(moved)}})) << describe(service_tree());

    auto resolved = service().call(
        "POST", "/api/sync/versions/" + std::to_string(conflicts[0]["versionId"].get<std::int64_t>()) + "/resolve",
        Json{{"action", action}}, {{"Authorization", "Bearer " + token_}});
    ASSERT_EQ(resolved.status, 200) << resolved.body;
    b_->device.value("sync_conflict_done", {{"nodeId", conflicts[0]["nodeId"]}});
    const Tree want = service_tree();
    EXPECT_EQ(want.size(), action == "keep_both" ? 2u : 1u) << describe(want);
    EXPECT_TRUE(pull_files_until(b_->device, b_docs, want));
    EXPECT_TRUE(pull_files_until(a_->device, docs_, want));

    // Stays so: B coming back once more scans its copy and sends nothing.
    offline(b_->device);
    online(b_->device);
    pull_now(b_->device);
    EXPECT_EQ(service_tree(), want) << describe(service_tree());
    EXPECT_EQ(files_of(tree(b_docs)), want) << describe(tree(b_docs));
  }

  // See the two cases below. `pull_first`: A pulls the other device's file before its rename goes up
  // (the service refuses commits until then); otherwise A does not pull until the rename has gone up.
  void rename_onto_a_name_taken_on_the_service(bool pull_first) {
    const std::string renamed = "A'nın yeniden adlandırdığı", theirs = "öbür cihazın aynı adlı dosyası";
    write_file(docs_ / "a" / "çağ", renamed);
    pair("Belgeler/a/çağ");
    const auto b_docs = on_b("Belgeler/a/çağ").parent_path().parent_path();

    const Json held_back{{"status", 503}, {"body", {{"error", "bakımda"}}}};
    if (pull_first) {
      std::filesystem::rename(docs_ / "a" / "çağ", docs_ / "ÇAĞ");
      Json commits = held_back;
      commits["method"] = "POST";
      commits["path"] = "/api/sync/commit";
      service().fault(commits);
    } else {
      Json pulls = held_back;
      pulls["method"] = "GET";
      pulls["path"] = "/api/sync/changes";
      service().fault(pulls);
    }
    auto seeded = service().call("POST", "/__control/sync/changes",
                                 Json{{"username", user_},
                                      {"deviceId", a_id_},
                                      {"authorDeviceId", b_id_},
                                      {"path", "Belgeler/ÇAĞ"},
                                      {"contentBase64", base64(theirs)}});
    ASSERT_EQ(seeded.status, 201) << seeded.body;
    service().forget_requests();
    if (pull_first) {
      pull_now(a_->device);
    } else {
      std::filesystem::rename(docs_ / "a" / "çağ", docs_ / "ÇAĞ");
      ASSERT_TRUE(wait_until(
          a_->device,
          [&] {
            for (const auto& r : service().requests("/api/sync/commit"))
              if (body_of(r).find("\"movedFrom\"") != std::string::npos) return true;
            return false;
          },
          "A's commit of the rename"));
    }
    service().clear_faults();

    const Tree want{{"ÇAĞ", session::sha256_hex(theirs)}, {"ÇAĞ (çakışma)", session::sha256_hex(renamed)}};
    EXPECT_TRUE(pull_files_until(a_->device, docs_, want));
    EXPECT_TRUE(pull_files_until(b_->device, b_docs, want));
    full_pass(a_->device);
    EXPECT_EQ(service_tree(), want) << describe(service_tree());
    EXPECT_EQ(files_of(tree(docs_)), want) << describe(tree(docs_));
    EXPECT_EQ(a_->device.value("sync_conflicts"), Json::array());
    for (const auto& e : a_->device.events()) EXPECT_NE(e["event"], "sync:conflict") << e.dump();
  }
};

TEST_F(TwoDevicesMoves, AFileMovedOntoANameThisDeviceTookLeavesItsOldPlaceHereKeepingBoth) {
  moved_onto_a_name_this_device_took("keep_both");
}
TEST_F(TwoDevicesMoves, AFileMovedOntoANameThisDeviceTookLeavesItsOldPlaceHereTakingTheirs) {
  moved_onto_a_name_this_device_took("take_theirs");
}
TEST_F(TwoDevicesMoves, AFileMovedOntoANameThisDeviceTookLeavesItsOldPlaceHereMakingItCurrent) {
  moved_onto_a_name_this_device_took("make_current");
}

// A moves a file to a name where B holds a file of its own that B does not sync (its ignore list names
// it): the move cannot put the file there, and B's own file stays. The old copy goes all the same: kept
// with its row, it would be a file the service does not hold that no scan would send.
TEST_F(TwoDevicesMoves, AFileMovedOntoANameThisDeviceIgnoresLeavesItsOldPlaceHere) {
  const std::string moved = "A'nın taşıdığı", mine = "B'nin kendi dosyası";
  write_file(docs_ / "a" / "çağ", moved);
  pair("Belgeler/a/çağ");
  const auto b_docs = on_b("Belgeler/a/çağ").parent_path().parent_path();
  service().control("POST", "/__control/sync/ignore",
                    Json{{"username", user_}, {"deviceId", b_id_}, {"device", Json::array({"*.yerel"})}});

  offline(b_->device);
  write_file(b_docs / "not.yerel", mine);
  std::filesystem::rename(docs_ / "a" / "çağ", docs_ / "not.yerel");
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/not.yerel", moved));
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/a/çağ", std::nullopt));
  online(b_->device);
  pull_now(b_->device);
  pull_now(b_->device);

  EXPECT_EQ(files_of(tree(b_docs)), (Tree{{"not.yerel", session::sha256_hex(mine)}})) << describe(tree(b_docs));
  full_pass(b_->device);
  EXPECT_EQ(service_tree(), (Tree{{"not.yerel", session::sha256_hex(moved)}})) << describe(service_tree());
  EXPECT_EQ(files_of(tree(docs_)), (Tree{{"not.yerel", session::sha256_hex(moved)}})) << describe(tree(docs_));
}

// A moves a file into a folder that B may not write to: the file waits at its old place on B while the
// move cannot be written, and A then deletes it at its new place. The deletion takes B's copy at the old
// place too: were the waiting move merely to give way to the deletion, that would find nothing at the
// new place, and the old copy would stay for good.
TEST_F(TwoDevicesMoves, AFileMovedWhereThisDeviceCannotWriteAndThenDeletedGoesFromItsOldPlace) {
  const std::string moved = "kilitli klasöre taşınan";
  write_file(docs_ / "a" / "çağ", moved);
  pair("Belgeler/a/çağ");
  const auto b_docs = on_b("Belgeler/a/çağ").parent_path().parent_path();
  std::filesystem::create_directories(b_docs / "kilitli");
  std::filesystem::permissions(b_docs / "kilitli",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);

  std::filesystem::create_directories(docs_ / "kilitli");
  std::filesystem::rename(docs_ / "a" / "çağ", docs_ / "kilitli" / "çağ");
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/kilitli/çağ", moved));
  pull_now(b_->device);
  EXPECT_TRUE(wait_status(
      b_->device, [](const Json& s) { return s["state"] == "error"; }, "the move that cannot be written"));
  EXPECT_EQ(read_bytes(b_docs / "a" / "çağ"), moved);

  std::filesystem::remove(docs_ / "kilitli" / "çağ");
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/kilitli/çağ", std::nullopt));
  EXPECT_TRUE(pull_files_until(b_->device, b_docs, Tree{}));
  std::filesystem::permissions(b_docs / "kilitli", std::filesystem::perms::owner_all);
  full_pass(b_->device);
  EXPECT_EQ(service_tree(), Tree{}) << describe(service_tree());
  EXPECT_EQ(files_of(tree(b_docs)), Tree{}) << describe(tree(b_docs));
}

// A renames a file to a name that another device took on the service meanwhile: the service refuses the
// move, keeps the file under its old name and the other device's under the new one. A's renamed file
// gives way under a conflict name, which A then sends as the move, and the other device's file comes to
// the name; both devices end with what the service holds. Were A to drop the old name's row as if the
// move had been made, its pull would replace the renamed file with the other device's, and the file
// under the old name, still live on the service, would never come back to A. The refusal is no
// conflict: nothing of A's is on the other device's node, and a listed conflict there (with no version
// of A's) would take the place of a real one at that name.
TEST_F(TwoDevicesMoves, ARenameOntoANameTakenOnTheServiceMeanwhileKeepsBothFiles) {
  rename_onto_a_name_taken_on_the_service(false);
}

// As above, but A's pull meets the other device's file before A's rename goes up: the pull leaves the
// renamed file alone as a change of A's own, and reads on past the other file. Once the refused rename
// has given way, the other file must still come to its name, as the feed will not bring it again.
TEST_F(TwoDevicesMoves, ARenameOntoANameTakenOnTheServiceThatAPullMetFirstKeepsBothFiles) {
  rename_onto_a_name_taken_on_the_service(true);
}

}  // namespace
}  // namespace ostrel::sync_testing
