// What a device cannot do shows in its status until it can: a file it cannot read, a change it cannot
// write, a name too long for its disk. Each stays "error" with the path and the reason, is tried again,
// and the status turns "idle" once the file is in step.

#include "two_devices.h"

namespace ostrel::sync_testing {
namespace {

bool shows(const Json& status, const std::string& prefix, const std::string& path, const std::string& reason) {
  if (status["state"] != "error" || !status["error"].is_string()) return false;
  const auto text = status["error"].get<std::string>();
  return text.starts_with(prefix) && text.find(path) != std::string::npos && text.find(reason) != std::string::npos;
}

TEST_F(TwoDevices, AFileThatCannotBeReadIsShownUntilItCanAndThenCommitted) {
  write_file(docs_ / "acik.txt", "okunur");
  write_file(docs_ / "gizli.txt", "okunmaz");
  std::filesystem::permissions(docs_ / "gizli.txt", std::filesystem::perms::none);
  pair("Belgeler/acik.txt");
  const std::string local = (docs_ / "gizli.txt").string();
  EXPECT_TRUE(wait_status(
      a_->device, [&](const Json& s) { return shows(s, "Tarama/yükleme: ", local, "Permission denied"); },
      "the unreadable file in A's status"));
  // A pull that goes well does not hide it.
  pull_now(a_->device);
  EXPECT_TRUE(shows(status(a_->device), "Tarama/yükleme: ", local, "Permission denied")) << status(a_->device).dump();

  std::filesystem::permissions(docs_ / "gizli.txt",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(wait_service(a_->device, "Belgeler/gizli.txt", "okunmaz", std::chrono::seconds(30)));
  EXPECT_TRUE(wait_status(a_->device, in_step, "A's status back to idle"));
}

TEST_F(TwoDevices, AChangeThatCannotBeWrittenAndANameTooLongAreShownAndRetried) {
  write_file(docs_ / "kilitli" / "eski.txt", "eski");
  pair("Belgeler/kilitli/eski.txt");
  const auto b_locked = on_b("Belgeler/kilitli/eski.txt").parent_path();
  namespace fs = std::filesystem;
  fs::permissions(b_locked, fs::perms::owner_read | fs::perms::owner_exec);

  // A new file in a folder B may not write to.
  write_file(docs_ / "kilitli" / "yeni.txt", "yeni");
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/kilitli/yeni.txt", "yeni"));
  const std::string b_new = (b_locked / "yeni.txt").string();
  pull_now(b_->device);
  EXPECT_TRUE(wait_status(
      b_->device, [&](const Json& s) { return shows(s, "Sunucudan çekme: ", b_new, "Permission denied"); },
      "the unwritable change in B's status"));

  // A name longer than the disk allows, made on a device whose disk allows it.
  const std::string long_name = std::string(300, 'u') + ".txt";
  auto seeded = service().call("POST", "/__control/sync/changes",
                               Json{{"username", user_},
                                    {"deviceId", a_id_},
                                    {"authorDeviceId", b_id_},
                                    {"path", "Belgeler/" + long_name},
                                    {"contentBase64", base64("uzun")}});
  ASSERT_EQ(seeded.status, 201) << seeded.body;
  pull_now(a_->device);
  EXPECT_TRUE(wait_status(
      a_->device, [&](const Json& s) { return shows(s, "Sunucudan çekme: ", long_name, "File name too long"); },
      "the name too long in A's status"));

  // Each is tried again: the folder writable again brings the file, and the status clears.
  fs::permissions(b_locked, fs::perms::owner_all);
  EXPECT_TRUE(pull_until(b_->device, b_new, "yeni", std::chrono::seconds(30)));
  pull_now(b_->device);
  EXPECT_FALSE(shows(status(b_->device), "Sunucudan çekme: ", b_new, "")) << status(b_->device).dump();
  // B cannot hold the long name either; once the service renames it, both get it and both are in step.
  auto renamed = service().call("POST", "/__control/sync/changes",
                                Json{{"username", user_},
                                     {"deviceId", a_id_},
                                     {"authorDeviceId", b_id_},
                                     {"movedFrom", "Belgeler/" + long_name},
                                     {"path", "Belgeler/kisa.txt"}});
  ASSERT_EQ(renamed.status, 201) << renamed.body;
  EXPECT_TRUE(pull_until(a_->device, docs_ / "kisa.txt", "uzun", std::chrono::seconds(30)));
  EXPECT_TRUE(pull_until(b_->device, b_locked.parent_path() / "kisa.txt", "uzun", std::chrono::seconds(30)));
  EXPECT_TRUE(wait_status(a_->device, in_step, "A's status back to idle"));
  EXPECT_TRUE(wait_status(b_->device, in_step, "B's status back to idle"));
}

}  // namespace
}  // namespace ostrel::sync_testing

namespace ostrel::sync_testing {
namespace {

// The service goes away just after the user's changes, as a short outage or a restart takes it: the
// commit of the pass that found them fails. They are sent once it is back, without waiting for the full
// scan, and until then the device never says "idle", also after pulls that went well.
TEST_F(TwoDevices, ChangesWhoseCommitFailedAreSentOnceTheServiceIsBackAndNeverShownIdleMeanwhile) {
  struct Outage {
    std::string name;
    Json fault;
  };
  const std::vector<Outage> outages = {
      {"the service answers 503", {{"method", "POST"}, {"path", "/api/sync/commit"}, {"status", 503}}},
      {"the connection is cut", {{"method", "POST"}, {"path", "/api/sync/commit"}, {"cut", true}}},
  };
  for (const auto& o : outages) {
    const std::string n = std::to_string(&o - outages.data());
    write_file(docs_ / ("duzenlenen-" + n + ".txt"), "ilk");
    write_file(docs_ / ("silinen-" + n + ".txt"), "silinecek");
    write_file(docs_ / ("tasinan-" + n + ".txt"), "taşınacak");
  }
  pair("Belgeler/tasinan-1.txt");
  const auto b_docs = on_b("Belgeler/tasinan-1.txt").parent_path();
  ASSERT_TRUE(pull_tree_until(b_->device, b_docs, tree(docs_)));

  for (const auto& o : outages) {
    SCOPED_TRACE(o.name);
    const std::string n = std::to_string(&o - outages.data());
    const auto commits = service().requests("/api/sync/commit").size();
    service().fault(o.fault);
    write_file(docs_ / ("duzenlenen-" + n + ".txt"), "düzenlendi");
    write_file(docs_ / ("yeni-" + n + ".txt"), "yeni");
    std::filesystem::remove(docs_ / ("silinen-" + n + ".txt"));
    std::filesystem::rename(docs_ / ("tasinan-" + n + ".txt"), docs_ / ("tasindi-" + n + ".txt"));
    ASSERT_TRUE(wait_until(
        a_->device, [&] { return service().requests("/api/sync/commit").size() > commits; }, "A's failed commit"));
    // A pull that goes well while the changes wait does not make them look sent.
    pull_now(a_->device);
    const Json waiting = status(a_->device);
    EXPECT_NE(waiting["state"], "idle") << waiting.dump();
    EXPECT_TRUE(waiting["error"].is_string()) << waiting.dump();

    service().clear_faults();
    const Tree want = files_of(tree(docs_));
    EXPECT_TRUE(wait_until(
        a_->device, [&] { return service_tree() == want; }, "the service holding A's changes",
        std::chrono::seconds(60)))
        << "wanted:" << describe(want) << "\nservice:" << describe(service_tree());
    EXPECT_TRUE(pull_tree_until(b_->device, b_docs, tree(docs_)));
    EXPECT_TRUE(wait_status(a_->device, in_step, "A in step once its changes are sent"));
  }
}

}  // namespace
}  // namespace ostrel::sync_testing
