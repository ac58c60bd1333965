// A synced folder that is no longer the folder it was (its disk unplugged, leaving the empty mount point;
// replaced by an empty folder) or that lost every file at once sends no deletion: the service and the
// other device keep every file, and the device's status names the folder and why, never "idle". Once the
// folder is back the device is in step again; a user who emptied the folder on purpose confirms it, and
// only then do the deletions go.

#include "two_devices.h"

#include <sys/mount.h>

#include <cstring>

namespace ostrel::sync_testing {
namespace {

namespace fs = std::filesystem;

// Files enough for the whole folder to count, some in folders of their own.
Tree fill_root(const fs::path& folder) {
  for (int i = 0; i < 12; ++i)
    write_file(folder / (i % 3 == 0 ? "alt/" : "") / ("dosya-" + std::to_string(i) + ".txt"),
               "içerik " + std::to_string(i));
  return files_of(tree(folder));
}

// Whether the status holds the folder back: an error that names it and says why.
bool holds_root_back(const Json& status, const fs::path& root, const std::string& why) {
  if (status["state"] != "error" || !status["error"].is_string()) return false;
  const auto text = status["error"].get<std::string>();
  return text.find(root.string()) != std::string::npos && text.find(why) != std::string::npos;
}

class RootGuard : public TwoDevices {
 protected:
  void TearDown() override {
    unplug();
    if (!disk_.empty()) ::umount2(disk_.c_str(), MNT_DETACH);
  }

  // The root on a file system of its own, as on a USB disk: a folder of a tmpfs mounted at the root.
  void plug_in() {
    if (disk_.empty()) {
      disk_ = a_->home / "usb";
      fs::create_directories(disk_);
      ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
      fs::create_directories(disk_ / "Belgeler");
    }
    ASSERT_EQ(::mount((disk_ / "Belgeler").c_str(), docs_.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    plugged_ = true;
  }
  // Pulled out: the mount goes at once (lazily, as the system drops a vanished disk), leaving the empty
  // mount point; the files stay on the disk.
  void unplug() {
    if (!plugged_) return;
    plugged_ = false;
    ASSERT_EQ(::umount2(docs_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
  }

  // Pairs the devices over a full folder and answers what both hold.
  Tree pair_full() {
    const Tree files = fill_root(docs_);
    pair("Belgeler/dosya-11.txt");
    b_docs_ = on_b("Belgeler/dosya-11.txt").parent_path();
    EXPECT_TRUE(pull_tree_until(b_->device, b_docs_, tree(docs_)));
    EXPECT_EQ(service_tree(), files);
    return files;
  }

  // A holds the folder back, with the reason, after passes over all of it; nothing left the device.
  void expect_held(const Tree& files, const std::string& why) {
    EXPECT_TRUE(wait_status(
        a_->device, [&](const Json& s) { return holds_root_back(s, docs_, why); },
        "A's status holding the folder back"));
    full_pass(a_->device);
    EXPECT_TRUE(holds_root_back(status(a_->device), docs_, why)) << status(a_->device).dump();
    EXPECT_EQ(service_tree(), files) << describe(service_tree());
    pull_now(b_->device);
    EXPECT_EQ(files_of(tree(b_docs_)), files) << describe(tree(b_docs_));
  }

  // The folder back as it was: A is in step again and sends what changes in it from now on.
  void expect_back(const Tree& files) {
    EXPECT_TRUE(wait_status(a_->device, in_step, "A in step with its folder back", std::chrono::seconds(120)));
    EXPECT_EQ(service_tree(), files) << describe(service_tree());
    write_file(docs_ / "geri-geldi.txt", "yine burada");
    EXPECT_TRUE(wait_service(a_->device, "Belgeler/geri-geldi.txt", "yine burada"));
  }

  fs::path disk_;
  bool plugged_ = false;
  fs::path b_docs_;
};

TEST_F(RootGuard, AnUnpluggedDiskLeavingItsMountPointDeletesNothingAndIsInStepWhenBack) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  plug_in();
  const Tree files = pair_full();
  unplug();
  ASSERT_TRUE(tree(docs_).empty());
  expect_held(files, "klasör değişmiş");
  plug_in();
  expect_back(files);
}

TEST_F(RootGuard, AFolderReplacedByAnEmptyOneWhileTheDeviceIsAwayDeletesNothing) {
  const Tree files = pair_full();
  const auto kept = a_->home / "Belgeler.eski";
  offline(a_->device);
  fs::rename(docs_, kept);
  fs::create_directories(docs_);
  a_->device.crash_and_start_again();
  online(a_->device);
  expect_held(files, "klasör değişmiş");
  fs::remove(docs_);
  fs::rename(kept, docs_);
  expect_back(files);
}

TEST_F(RootGuard, AFolderEmptiedAtOnceIsHeldUntilTheUserConfirms) {
  const Tree files = pair_full();
  for (const auto& entry : fs::directory_iterator(docs_)) fs::remove_all(entry.path());
  expect_held(files, "tüm dosyaları silinmiş");
  EXPECT_EQ(a_->device.value("sync_rescan", {{"confirmRoot", docs_.string()}}), nullptr);
  EXPECT_TRUE(wait_status(a_->device, in_step, "A in step once the emptying is confirmed"));
  EXPECT_TRUE(wait_service(a_->device, "Belgeler/dosya-11.txt", std::nullopt));
  EXPECT_TRUE(service_tree().empty()) << describe(service_tree());
  pull_now(b_->device);
  EXPECT_TRUE(files_of(tree(b_docs_)).empty()) << describe(tree(b_docs_));
}

}  // namespace
}  // namespace ostrel::sync_testing
