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
