// A device killed in the middle of its work (kill -9, a power cut) and started again makes no conflict
// where no two edits met: neither when it dies while it places the files of a pull, nor when it dies
// after the service took its commit and before it recorded the answer. Nor does a service that goes
// away after it took a commit and before it answered.

#include "two_devices.h"

#include <fmt/format.h>

namespace ostrel::sync_testing {
namespace {

class TwoDevicesCrash : public TwoDevices {
 protected:
  // Every node of A's folder with the number of versions the feed shows for it, and whether the service
  // marks it as a conflict.
  struct NodeSeen {
    std::string path;
    std::set<std::int64_t> versions;
    bool conflict = false;
  };
  std::map<std::int64_t, NodeSeen> nodes_of_a() {
    std::map<std::int64_t, NodeSeen> out;
    for (const auto& e : feed()) {
      if (e["deviceId"] != a_id_) continue;
      auto& n = out[e["id"].get<std::int64_t>()];
      n.path = e["path"].get<std::string>();
      if (e["versionId"].is_number()) n.versions.insert(e["versionId"].get<std::int64_t>());
    }
    for (const auto& n : nodes())
      if (n["deviceId"] == a_id_ && n["hasConflict"].get<bool>()) out[n["id"].get<std::int64_t>()].conflict = true;
    return out;
  }
  // No node of A's folder has more than the one version it was made with, and none is a conflict.
  void expect_one_version_each(std::size_t count) {
    const auto seen = nodes_of_a();
    EXPECT_EQ(seen.size(), count);
    std::size_t conflicts = 0;
    for (const auto& [id, n] : seen) {
      if (n.conflict || n.versions.size() != 1) {
        ++conflicts;
        if (conflicts <= 5)
          ADD_FAILURE() << n.path << ": " << n.versions.size() << " versions, conflict " << n.conflict;
      }
    }
    EXPECT_EQ(conflicts, 0u) << "of " << seen.size() << " nodes";
    EXPECT_TRUE(a_->device.value("sync_conflicts").empty());
  }
  void crash_and_start(Device& d) {
    d.crash_and_start_again();
    start(d);
  }
};

TEST_F(TwoDevicesCrash, AKillWhileAPullPlacesFilesLeavesNoConflict) {
  write_file(docs_ / "başla.txt", "başla");
  a_id_ = register_device(a_->device, Json::array({dir_root(docs_, "Belgeler")}), nullptr, "Ev PC");
  b_id_ = register_device(b_->device, Json::array(), (b_->home / "Aynalar").string(), "İş PC");
  start(a_->device);
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/başla.txt", std::string("başla")));

  // Another device adds a hundred files to A's folder; the download of the sixtieth stalls, so that A
  // is killed with the files before it placed and their rows not yet committed.
  constexpr int kFiles = 100, kStalled = 60;
  std::int64_t stalled_version = 0;
  for (int i = 0; i < kFiles; ++i) {
    auto made = service().call("POST", "/__control/sync/changes",
                               Json{{"username", user_},
                                    {"deviceId", a_id_},
                                    {"path", fmt::format("Belgeler/yeni/{:03}.txt", i)},
                                    {"contentBase64", base64(fmt::format("dosya {}", i))},
                                    {"authorDeviceId", b_id_}});
    ASSERT_EQ(made.status, 201) << made.body;
    if (i == kStalled) stalled_version = Json::parse(made.body)["versionId"].get<std::int64_t>();
  }
  service().call("POST", "/__control/sync/download-fault", Json{{"versionId", stalled_version}, {"stallAfter", 0}});
  a_->device.run("sync_pull_now");
  ASSERT_TRUE(wait_until(
      a_->device, [&] { return std::filesystem::exists(docs_ / fmt::format("yeni/{:03}.txt", kStalled - 1)); },
      "the files before the stalled one"));
  crash_and_start(a_->device);
  service().call("DELETE", "/__control/sync/download-fault");

  Tree want{{"başla.txt", session::sha256_hex(std::string("başla"))}};
  for (int i = 0; i < kFiles; ++i)
    want[fmt::format("yeni/{:03}.txt", i)] = session::sha256_hex(fmt::format("dosya {}", i));
  EXPECT_TRUE(pull_tree_until(a_->device, docs_, [&] {
    Tree with_folder = want;
    with_folder["yeni"] = "dir";
    return with_folder;
  }()));
  full_pass(a_->device);
  expect_one_version_each(kFiles + 1);
  EXPECT_EQ(service_tree(), want);
}

TEST_F(TwoDevicesCrash, AKillAfterTheServiceTookACommitAndBeforeItsAnswerWasRecordedLeavesNoConflict) {
  constexpr int kFiles = 40;
  Tree want;
  for (int i = 0; i < kFiles; ++i) {
    write_file(docs_ / fmt::format("{:02}.txt", i), fmt::format("ilk eşitleme {}", i));
    want[fmt::format("{:02}.txt", i)] = session::sha256_hex(fmt::format("ilk eşitleme {}", i));
  }
  // The service takes A's first commit but holds its answer back; A dies before it hears it.
  service().fault({{"method", "POST"}, {"path", "/api/sync/commit"}, {"answerStallMs", 600000}, {"times", 1}});
  a_id_ = register_device(a_->device, Json::array({dir_root(docs_, "Belgeler")}), nullptr, "Ev PC");
  start(a_->device);
  ASSERT_TRUE(wait_until(
      a_->device, [&] { return service_tree() == want; }, "the service holding the first commit"));
  crash_and_start(a_->device);
  service().clear_faults();

  // A edits one of the files meanwhile: the edit goes up as the next version of that file.
  write_file(docs_ / "07.txt", "yeniden başlayınca düzenlendi");
  want["07.txt"] = session::sha256_hex(std::string("yeniden başlayınca düzenlendi"));
  EXPECT_TRUE(wait_service(a_->device, "Belgeler/07.txt", std::string("yeniden başlayınca düzenlendi")));
  full_pass(a_->device);
  EXPECT_EQ(service_tree(), want);
  const auto seen = nodes_of_a();
  std::size_t conflicts = 0;
  for (const auto& [id, n] : seen) {
    const std::size_t expected = n.path == "Belgeler/07.txt" ? 2 : 1;
    if (n.conflict || n.versions.size() != expected) ++conflicts;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(conflicts, 0u);
  EXPECT_TRUE(a_->device.value("sync_conflicts").empty());
}

// The service takes A's commit and then its connection goes (a restart right after the work was done),
// on a connection that the commit's block check had opened: the commit reached the service once, and A
// learns what became of it from the feed. Sent again, the second copy met the first as a conflict of A
// with itself.
TEST_F(TwoDevicesCrash, ACommitWhoseAnswerIsCutOffIsNotSentAgain) {
  write_file(docs_ / "not.txt", "ilk");
  pair("Belgeler/not.txt");
  const std::string edited = "kesilen bağlantıdan önce alındı", added = "yeni dosya";
  service().fault(
      {{"method", "POST"}, {"path", "/api/sync/commit"}, {"answerStallMs", 1}, {"cut", true}, {"times", 1}});
  write_file(docs_ / "not.txt", edited);
  write_file(docs_ / "ek.txt", added);
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/not.txt", edited));
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/ek.txt", added));
  full_pass(a_->device);
  EXPECT_TRUE(service().control("GET", "/__control/fault").empty()) << "the commit's connection was never cut";

  // Every commit of A that carried the edit: one.
  std::size_t sent = 0;
  for (const auto& r : service().requests("/api/sync/commit"))
    if (r["headers"].value("x-sync-device", "") == std::to_string(a_id_) &&
        body_of(r).find(session::sha256_hex(edited)) != std::string::npos)
      ++sent;
  EXPECT_EQ(sent, 1u);
  const auto seen = nodes_of_a();
  for (const auto& [id, n] : seen) {
    SCOPED_TRACE(n.path);
    EXPECT_FALSE(n.conflict);
    EXPECT_EQ(n.versions.size(), n.path == "Belgeler/not.txt" ? 2u : 1u);
  }
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(a_->device.value("sync_conflicts").empty());
  const Tree want{{"not.txt", session::sha256_hex(edited)}, {"ek.txt", session::sha256_hex(added)}};
  EXPECT_EQ(service_tree(), want);
  EXPECT_EQ(tree(docs_), want);
  EXPECT_TRUE(pull_tree_until(b_->device, on_b("Belgeler/not.txt").parent_path(), want));
  EXPECT_TRUE(b_->device.value("sync_conflicts").empty());
  EXPECT_TRUE(wait_status(
      a_->device, [](const Json& s) { return s["state"] == "idle" && s["error"].is_null(); }, "A in step"));
}

}  // namespace
}  // namespace ostrel::sync_testing
