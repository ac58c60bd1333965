// The folder-layout commands: mirrors, share mirrors, roots, the mirror root and the device folders.

#include "file_helpers.h"
#include "local_device.h"
#include "processes.h"
#include "session/config.h"
#include "session/config_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace ostrel::sync_testing {
namespace {

namespace fs = std::filesystem;

// Reads the configuration back from disk, so a test can tell what a command saved from what it
// holds in memory. value() throws if the file does not parse, which fails the test.
session::SyncConfig saved(const fs::path& sync_dir) {
  return session::parse_config(read_file(sync_dir / "config.json")).value();
}

// HOME pointed at a scratch folder for one test, restored afterwards.
class ScratchHome {
 public:
  // The old value is copied before setenv replaces it.
  explicit ScratchHome(const fs::path& home) {
    if (const char* v = std::getenv("HOME")) old_ = v;
    setenv("HOME", home.c_str(), 1);
  }
  ~ScratchHome() {
    // Without an old value HOME is removed again, because an empty HOME would not mean the same as
    // none.
    if (old_) setenv("HOME", old_->c_str(), 1);
    else unsetenv("HOME");
  }

 private:
  std::optional<std::string> old_;
};

// One whole-device mirror that is on and one of a subfolder that is off. They differ in every
// field, so a mixed-up entry or order would show.
const json kMirrors = json::array({{{"sourceDeviceId", 7}, {"sourcePath", ""}, {"enabled", true}},
                                   {{"sourceDeviceId", 8}, {"sourcePath", "Work"}, {"enabled", false}}});

// A device registered with the stand-in, in this process, so that the tests can look at its state.
struct RegisteredDevice {
  explicit RegisteredDevice(ScratchDir& dir) : device(dir.path / "data") {
    StandIn& s = service();
    token = s.signed_in_user(unique_name("ayna"));
    auto cfg = device.run("sync_register", {{"token", token},
                                            {"api", s.origin()},
                                            {"name", "Masa"},
                                            {"platform", "linux"},
                                            {"replaceDeviceId", nullptr},
                                            {"roots", json::array()},
                                            {"mirrorRoot", nullptr}});
    // Fatal gtest assertions cannot be used in a constructor, so a failed registration is thrown
    // and fails the test that way.
    if (!cfg) throw std::runtime_error("registration failed: " + cfg.error());
    id = (*cfg)["deviceId"];
    // Cleared so that a later true can come only from the command under test.
    device.state->pull_now = false;
  }
  LocalDevice device;
  std::string token;
  std::int64_t id = 0;
};

TEST(SyncMirrors, SetMirrorsSavesFirstAndNudgesOnlyAfterTheServiceAgrees) {
  ScratchDir dir("set-mirrors");
  StandIn& s = service();

  // Not registered: stored and saved, "kayıtlı değil", no request, no nudge.
  LocalDevice lone(dir.path / "lone");
  s.forget_requests();
  auto refused = lone.run("sync_set_mirrors", {{"mirrors", kMirrors}, {"mirrorRoot", nullptr}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "kayıtlı değil");
  // The command was refused, yet the mirrors are on disk: saving does not depend on being
  // registered.
  EXPECT_EQ(session::to_json(saved(lone.sync_dir()).mirrors.at(0)), kMirrors[0]);
  EXPECT_FALSE(lone.state->pull_now.load());
  EXPECT_TRUE(s.requests().empty());

  RegisteredDevice reg(dir);
  auto& state = *reg.device.state;
  {
    // Seeds values that differ from the defaults, so their reset can be seen. The lock ends with
    // the block, before the next command runs.
    std::lock_guard lock(state.mutex);
    state.inner.cfg.last_seq = 50;
    state.inner.slugs = {{7, "pc"}};
    state.inner.roots_cache = {{7, {}}};
  }
  const std::string path = "/api/sync/devices/" + std::to_string(reg.id) + "/mirrors";
  // The fault answers one matching request, so the second attempt further down gets the normal
  // reply.
  s.fault({{"method", "PUT"},
           {"path", path},
           {"status", 500},
           {"body", {{"error", "Aynalar kaydedilemedi"}}},
           {"times", 1}});
  auto failed = reg.device.run("sync_set_mirrors", {{"mirrors", kMirrors}, {"mirrorRoot", "~/Aynalar/"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Aynalar kaydedilemedi");
  EXPECT_FALSE(state.pull_now.load());
  // The configuration is already saved when the service answers 500. The feed position went from
  // 50 to 0 as well, and the cached slugs and roots were dropped, while the nudge was held back.
  auto on_disk = saved(reg.device.sync_dir());
  EXPECT_EQ(on_disk.mirrors.size(), 2u);
  EXPECT_EQ(on_disk.mirror_root, "~/Aynalar/");  // stored as given, nothing expanded or created
  EXPECT_EQ(on_disk.last_seq, 0);
  {
    std::lock_guard lock(state.mutex);
    EXPECT_TRUE(state.inner.slugs.empty());
    EXPECT_TRUE(state.inner.roots_cache.empty());
  }

  s.forget_requests();
  auto done = reg.device.run("sync_set_mirrors", {{"mirrors", kMirrors}, {"mirrorRoot", nullptr}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, nullptr);
  EXPECT_TRUE(state.pull_now.load());
  auto requests = s.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "PUT");
  EXPECT_EQ(requests[0]["path"], path);
  // The body is the bare array without an object around it, compared as text and so including the
  // field order.
  EXPECT_EQ(requests[0]["body"], kMirrors.dump());
  EXPECT_EQ(requests[0]["headers"]["x-sync-device"], std::to_string(reg.id));
  EXPECT_EQ(Json::parse(s.call("GET", path, {}, {{"Authorization", "Bearer " + reg.token}}).body), kMirrors);
}

TEST(SyncMirrors, ApplyMirrorsComparesOneWay) {
  ScratchDir dir("apply");
  LocalDevice device(dir.path / "data");
  auto& state = *device.state;
  // The device starts without mirrors, so the first list is a change and the answer is true.
  EXPECT_EQ(*device.run("sync_apply_mirrors", {{"mirrors", kMirrors}}), true);
  {
    std::lock_guard lock(state.mutex);
    // Set in memory and not saved. The file still says 0, which lets the checks below tell the two
    // apart.
    state.inner.cfg.last_seq = 9;
    state.inner.slugs = {{7, "pc"}};
  }
  state.pull_now = false;
  // The same two entries in the other order count as no change: the answer is false, and neither
  // the feed position nor the nudge is touched.
  json reversed = json::array({kMirrors[1], kMirrors[0]});
  EXPECT_EQ(*device.run("sync_apply_mirrors", {{"mirrors", reversed}}), false);
  EXPECT_FALSE(state.pull_now.load());
  EXPECT_EQ(saved(device.sync_dir()).last_seq, 0);  // the first apply saved 0; the no-op saved nothing
  {
    std::lock_guard lock(state.mutex);
    EXPECT_EQ(state.inner.cfg.last_seq, 9);
  }
  // One flag differs, which is enough to be a change: the position in memory drops from 9 to 0 and
  // the slugs are cleared.
  json flipped = kMirrors;
  flipped[1]["enabled"] = true;
  EXPECT_EQ(*device.run("sync_apply_mirrors", {{"mirrors", flipped}}), true);
  EXPECT_TRUE(state.pull_now.load());
  // Held to the end of the test, which is fine because no command runs after it.
  std::lock_guard lock(state.mutex);
  EXPECT_EQ(state.inner.cfg.last_seq, 0);
  EXPECT_TRUE(state.inner.slugs.empty());
}

TEST(SyncMirrors, ShareMirrorsAreStoredWithoutAServerCall) {
  ScratchDir dir("share");
  LocalDevice device(dir.path / "data");
  json shares = json::array({{{"shareId", 4},
                              {"ownerUsername", "ayse"},
                              {"deviceId", 2},
                              {"deviceSlug", "pc"},
                              {"path", "Ortak"},
                              {"kind", "dir"},
                              {"mode", "ro"},
                              {"enabled", true}}});
  // This device was never registered, and the command still succeeds and asks for a pull, unlike
  // sync_set_mirrors above.
  EXPECT_EQ(*device.run("sync_set_share_mirrors", {{"mirrors", shares}}), nullptr);
  EXPECT_TRUE(device.state->pull_now.load());
  EXPECT_EQ(session::to_json(saved(device.sync_dir()).share_mirrors.at(0)), shares[0]);
  // An entry with the id alone is refused, and the message names the first field that is missing.
  auto refused = device.run("sync_set_share_mirrors", {{"mirrors", json::array({{{"shareId", 4}}})}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "invalid args `mirrors` for command `sync_set_share_mirrors`: missing field `ownerUsername`");
}

TEST(SyncMirrors, SetRootsMarksRootsDirtyOnlyAfterPublishing) {
  ScratchDir dir("roots");
  RegisteredDevice reg(dir);
  auto& state = *reg.device.state;
  json roots =
      json::array({{{"localPath", "/h/a"}, {"relPath", "A"}, {"kind", "dir"}, {"mode", "rw"}, {"enabled", true}},
                   {{"localPath", "/h/b"}, {"relPath", "B"}, {"kind", "dir"}, {"mode", "rw"}, {"enabled", false}}});
  {
    std::lock_guard lock(state.mutex);
    // Makes the request itself fail, as opposed to the service answering with an error.
    state.inner.api = "http://127.0.0.1:9";  // nobody listens there
  }
  auto failed = reg.device.run("sync_set_roots", {{"roots", roots}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "error sending request for url (http://127.0.0.1:9/api/sync/devices/" + std::to_string(reg.id) + "/roots)");
  // Both roots are saved although publishing failed, but nothing is queued for a scan.
  EXPECT_EQ(saved(reg.device.sync_dir()).roots.size(), 2u);
  {
    std::lock_guard lock(state.mutex);
    EXPECT_TRUE(state.work.dirty.empty());
    state.inner.api = service().origin();
  }
  // Taken before the command so that it is a lower bound for the time at which the command runs.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(*reg.device.run("sync_set_roots", {{"roots", roots}}), nullptr);
  std::lock_guard lock(state.mutex);
  // Both roots are marked, including the disabled one.
  ASSERT_EQ(state.work.dirty.size(), 2u);
  // The marks carry a time at least nine seconds in the past. A mark stamped with the current time
  // could not be earlier than the value taken above and would fail here.
  for (const auto& [path, at] : state.work.dirty) EXPECT_LE(at, before - std::chrono::seconds(9)) << path;
  // Publishing roots queues local work and asks for no pull.
  EXPECT_FALSE(state.pull_now.load());
}

TEST(SyncMirrors, MirrorRootTexts) {
  ScratchDir dir("root-texts");
  // Has to be set before the default root is worked out, because "~" and the default both follow
  // HOME.
  ScratchHome home(dir.path / "home");
  const std::string h = (dir.path / "home").string();
  const std::string def = h + "/ZemlorSync";
  struct Case {
    json root;
    std::string answer;
    json stored;
  };
  // Trailing slashes are trimmed and "~" becomes HOME. The path "/" is left empty by the trimming
  // and so means the default, like an empty text or null. The command answers with the effective
  // path, while the configuration stores null whenever that path is the default.
  const std::vector<Case> cases = {
      {(dir.path / "data-mirrors/").string() + "//", (dir.path / "data-mirrors").string(),
       (dir.path / "data-mirrors").string()},
      {"~/Mirrors/", h + "/Mirrors", h + "/Mirrors"},
      {"~", h, h},
      {"/", def, nullptr},
      {"", def, nullptr},
      {nullptr, def, nullptr},
      {def + "/", def, nullptr},  // the default itself is stored as no mirror root at all
  };
  LocalDevice device(dir.path / "data");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root.dump());
    {
      std::lock_guard lock(device.state->mutex);
      // Set again in each round, so the 0 found on disk afterwards comes from this round's
      // command.
      device.state->inner.cfg.last_seq = 3;
    }
    device.state->pull_now = false;
    auto answer = device.run("sync_set_mirror_root", {{"root", c.root}, {"moveExisting", false}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    // The command also creates the folder, the default one included.
    EXPECT_TRUE(fs::is_directory(c.answer));
    auto cfg = saved(device.sync_dir());
    // Compared as JSON because null is how the file says that no mirror root was chosen.
    EXPECT_EQ(session::to_json(cfg)["mirrorRoot"], c.stored);
    EXPECT_EQ(cfg.last_seq, 0);
    EXPECT_TRUE(device.state->pull_now.load());
  }
  EXPECT_EQ(*device.run("sync_default_mirror_root"), def);

  write_file(dir.path / "a-file", "x");
  // The path leads through a regular file, so no folder can be made there.
  auto refused =
      device.run("sync_set_mirror_root", {{"root", (dir.path / "a-file" / "sub").string()}, {"moveExisting", false}});
  ASSERT_FALSE(refused);
  // Only the start is compared; what follows is the text of the underlying error.
  EXPECT_TRUE(refused.error().starts_with("Klasör oluşturulamadı: ")) << refused.error();
}

TEST(SyncMirrors, MovingTheMirrorRootMovesOnlyKnownFolders) {
  ScratchDir dir("move");
  ScratchHome home(dir.path / "home");
  LocalDevice device(dir.path / "data");
  const fs::path old_root = dir.path / "old";
  const fs::path new_root = dir.path / "new";
  // Each folder stands for one case: "pc" is known by its slug, "ayse" as the owner of a share,
  // "taken" already exists at the target, and "Private" is known to nobody.
  for (const char* name : {"pc", "ayse", "taken", "Private"}) write_file(old_root / name / "f.txt", name);
  write_file(old_root / "loose.txt", "x");
  write_file(new_root / "taken" / "other.txt", "already");
  // Sets the starting point without moving anything, so the later commands have an old root to
  // move from.
  ASSERT_TRUE(device.run("sync_set_mirror_root", {{"root", old_root.string()}, {"moveExisting", false}}));

  // Without the device list nothing is known to be a mirror: nothing moves, the root stays.
  auto refused = device.run("sync_set_mirror_root", {{"root", new_root.string()}, {"moveExisting", true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cihaz bilgisi henüz yüklenmedi, biraz sonra tekrar dene");
  EXPECT_TRUE(fs::exists(old_root / "pc" / "f.txt"));
  EXPECT_EQ(saved(device.sync_dir()).mirror_root, old_root.string());

  {
    std::lock_guard lock(device.state->mutex);
    // ".." must not be followed, since it would name the folder above the old root. "missing" has
    // no folder on disk, which must not make the whole move fail.
    device.state->inner.slugs = {{1, "pc"}, {2, "taken"}, {3, ".."}, {4, "missing"}};
    // Share mirrors lie in a folder named after the owner, so the name that counts here is "ayse",
    // not the device slug "lap".
    device.state->inner.cfg.share_mirrors = {{1, "ayse", 9, "lap", "P", "dir", "ro", true}};
  }
  auto moved = device.run("sync_set_mirror_root", {{"root", new_root.string()}, {"moveExisting", true}});
  ASSERT_TRUE(moved) << moved.error();
  // The text in each file is the name of its folder, so reading it proves that the right folder
  // arrived.
  EXPECT_EQ(read_file(new_root / "pc" / "f.txt"), "pc");
  EXPECT_EQ(read_file(new_root / "ayse" / "f.txt"), "ayse");
  EXPECT_FALSE(fs::exists(old_root / "pc"));
  EXPECT_EQ(read_file(old_root / "taken" / "f.txt"), "taken");  // a folder of that name was there: not merged
  EXPECT_FALSE(fs::exists(new_root / "taken" / "f.txt"));
  EXPECT_TRUE(fs::exists(old_root / "Private" / "f.txt"));  // not a known mirror
  EXPECT_TRUE(fs::exists(old_root / "loose.txt"));
  // The old root stays, as it still holds what was not moved.
  EXPECT_TRUE(fs::exists(dir.path / "old"));
  EXPECT_EQ(saved(device.sync_dir()).mirror_root, new_root.string());
}

// Across file systems the mirror folders are copied and the old ones removed. A link inside a mirror
// folder (another user may put one there, or swap a folder for one) is copied as the link it is: the
// folder it leads to is neither copied into the new root nor emptied by the removal.
TEST(SyncMirrors, MovingTheMirrorRootAcrossFileSystemsNeverFollowsALink) {
  ScratchDir dir("move-fs");
  ScratchHome home(dir.path / "home");
  // Takes the unique name of the scratch folder, so parallel runs do not meet in /dev/shm.
  const fs::path other_fs = fs::path("/dev/shm") / dir.path.filename();
  struct stat here {
  }, there{};
  fs::create_directories(other_fs);
  // ScratchDir covers the temporary folder alone. This guard is in place before the first fatal
  // check, so a failure or the skip below still removes the second folder.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{other_fs};
  ASSERT_EQ(::stat(dir.path.c_str(), &here), 0);
  ASSERT_EQ(::stat(other_fs.c_str(), &there), 0);
  // On one device a plain rename would do the job and the copying would not be exercised.
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "no second file system at /dev/shm";

  LocalDevice device(dir.path / "data");
  // The roots lie on different file systems, so the move between them cannot be a rename.
  const fs::path old_root = other_fs / "old";
  const fs::path new_root = dir.path / "new";
  const fs::path outside = dir.path / "kurban";
  write_file(outside / "gizli.txt", "kurbanın dosyası");
  write_file(old_root / "pc" / "alt" / "f.txt", "pc");
  // The link sits inside the folder to be moved and leads to a folder outside both roots.
  fs::create_directory_symlink(outside, old_root / "pc" / "bag");
  ASSERT_TRUE(device.run("sync_set_mirror_root", {{"root", old_root.string()}, {"moveExisting", false}}));
  {
    std::lock_guard lock(device.state->mutex);
    device.state->inner.slugs = {{1, "pc"}};
  }
  auto moved = device.run("sync_set_mirror_root", {{"root", new_root.string()}, {"moveExisting", true}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(read_file(new_root / "pc" / "alt" / "f.txt"), "pc");
  EXPECT_TRUE(fs::is_symlink(new_root / "pc" / "bag"));
  // read_symlink throws on anything that is not a link, so it runs only after the check has held.
  if (fs::is_symlink(new_root / "pc" / "bag")) { EXPECT_EQ(fs::read_symlink(new_root / "pc" / "bag"), outside); }
  EXPECT_FALSE(fs::exists(old_root / "pc"));
  EXPECT_EQ(read_file(outside / "gizli.txt"), "kurbanın dosyası");
  // The folder behind the link must have neither lost nor gained an entry, so its single file is
  // counted as well as read.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(SyncMirrors, DeviceFoldersAndLocalPaths) {
  ScratchDir dir("open");
  LocalDevice device(dir.path / "data");
  const fs::path root = dir.path / "mirrors";
  ASSERT_TRUE(device.run("sync_set_mirror_root", {{"root", root.string()}, {"moveExisting", false}}));
  {
    std::lock_guard lock(device.state->mutex);
    // Makes device 1 this device; 7 and 8 are mirrored, but only 7 has a known slug.
    device.state->inner.cfg.device_id = 1;
    device.state->inner.cfg.mirrors = {{7, "", true}, {8, "", true}};
    device.state->inner.slugs = {{7, "pc"}};
  }
  // For this device itself the mirror root is opened, since it has no folder of its own there.
  EXPECT_EQ(*device.run("sync_open_device_folder", {{"deviceId", 1}}), root.string());
  // Device 8 has no slug yet, even though a folder named after its id exists.
  fs::create_directories(root / "device-8");
  auto unknown = device.run("sync_open_device_folder", {{"deviceId", 8}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Cihaz bilgisi henüz yüklenmedi, biraz sonra tekrar dene");
  // The slug is known but nothing has been synced into "pc", so the answer differs from that for
  // an unknown device.
  auto missing = device.run("sync_open_device_folder", {{"deviceId", 7}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Bu cihazda o cihazın aynası yok. Önce \"Aynalar\"dan klasör seç.");
  write_file(root / "pc" / "Notes" / "a.txt", "a");
  EXPECT_EQ(*device.run("sync_open_device_folder", {{"deviceId", 7}}), (root / "pc").string());
  // The two refused calls are absent: nothing was opened for them.
  EXPECT_EQ(device.app.opened, (std::vector<fs::path>{root, root / "pc"}));
  device.app.open_error = "Failed to open";
  // A failure of the opener reaches the caller with its text unchanged.
  EXPECT_EQ(device.run("sync_open_device_folder", {{"deviceId", 7}}).error(), "Failed to open");

  EXPECT_EQ(*device.run("sync_local_path", {{"deviceId", 7}, {"path", "Notes/a.txt"}}),
            (root / "pc" / "Notes" / "a.txt").string());
  EXPECT_EQ(*device.run("sync_local_path", {{"deviceId", 7}, {"path", "Notes/b.txt"}}), nullptr);  // nothing there yet
  // The file exists at the place this path would resolve to, so null here shows that ".." itself
  // is refused.
  EXPECT_EQ(*device.run("sync_local_path", {{"deviceId", 7}, {"path", "../pc/Notes/a.txt"}}), nullptr);
  write_file(root / "device-8" / "x.txt", "x");
  // For a device without a slug this command falls back to "device-8", where opening the folder
  // was refused above.
  EXPECT_EQ(*device.run("sync_local_path", {{"deviceId", 8}, {"path", "x.txt"}}),
            (root / "device-8" / "x.txt").string());
}

TEST(SyncMirrors, DefaultRootAgainCreatesNothingButStillResetsTheFeed) {
  ScratchDir dir("default-again");
  ScratchHome home(dir.path / "home");
  LocalDevice device(dir.path / "data");
  {
    std::lock_guard lock(device.state->mutex);
    device.state->inner.cfg.last_seq = 8;
  }
  // Old and new root are both the default, so there is nothing to move, and the missing device
  // list does not lead to a refusal as it did in the move test.
  auto answer = device.run("sync_set_mirror_root", {{"root", nullptr}, {"moveExisting", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (dir.path / "home" / "ZemlorSync").string());
  // When the root stays the same, the folder is not created either. The feed position is reset and
  // a pull requested all the same.
  EXPECT_FALSE(fs::exists(dir.path / "home" / "ZemlorSync"));
  EXPECT_EQ(saved(device.sync_dir()).last_seq, 0);
  EXPECT_TRUE(device.state->pull_now.load());
}

TEST(SyncMirrors, RegistrationKeepsTheMirrorRootUnlessItNamesOne) {
  ScratchDir dir("register-root");
  LocalDevice device(dir.path / "data");
  StandIn& s = service();
  const std::string token = s.signed_in_user(unique_name("kok"));
  // Chosen before the registration, so the null in the arguments below has something it could
  // wrongly erase.
  ASSERT_TRUE(device.run("sync_set_mirror_root", {{"root", (dir.path / "m").string()}, {"moveExisting", false}}));
  json args = {{"token", token},       {"api", s.origin()},          {"name", "Masa"},
               {"platform", "linux"},  {"replaceDeviceId", nullptr}, {"roots", json::array()},
               {"mirrorRoot", nullptr}};
  EXPECT_EQ((*device.run("sync_register", args))["mirrorRoot"], (dir.path / "m").string());
  // Registers a second time with the same token, now with a root, and that one replaces the stored
  // choice.
  args["mirrorRoot"] = "/elsewhere";
  EXPECT_EQ((*device.run("sync_register", args))["mirrorRoot"], "/elsewhere");
}

TEST(SyncMirrors, LocalPathBeforeTheConfigurationIsLoadedIsNull) {
  ScratchDir dir("unloaded");
  LocalDevice device(dir.path / "data");
  // No command has loaded a configuration into this state, and the answer is a null result, not an
  // error.
  EXPECT_EQ(*device.run("sync_local_path", {{"deviceId", 1}, {"path", "a.txt"}}), nullptr);
}

}  // namespace
}  // namespace ostrel::sync_testing
