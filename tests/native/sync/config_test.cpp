/*
 * Checks the sync configuration at two levels: the records alone, turned from text into values and
 * back, and the command path, where a LocalDevice on a scratch folder answers from a config.json
 * put there beforehand. The first group fixes the required keys, the words of a refusal, the key
 * order and the layout. The second compares both the answer and the bytes left on disk, because
 * loading may rewrite the file or must leave it alone. The environment, the working directory and
 * the file have to be ready before the first command, since that is when the configuration is
 * read.
 */
#include "session/config.h"
#include "session/config_file.h"
#include "session/state.h"

#include "local_device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>

namespace ostrel::sync {
namespace {

using sync_testing::LocalDevice;
using sync_testing::ScratchDir;

// Binary mode keeps each byte as it is, so results can be compared exactly. A file that cannot be
// opened gives an empty string and no error.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An output stream does not create folders, so the parents are made first. The stream is a
// temporary that closes at the end of the statement, so the text is on disk before the next
// command reads it.
void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The smallest usable file: the four required keys.
const std::string kMinimal = R"({"roots": [], "mirrors": [], "lastSeq": 7, "paused": true})";

TEST(SyncConfigFile, ReadingAcceptsAndRefusesAsTheFormatSays) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const session::SyncConfig&)> check;  // empty: the file must be refused
  };
  // A refused object departs from an accepted one in a single point, so its refusal has one
  // possible cause. For instance, 4294967296 is 2^32, one more than the largest value that an
  // unsigned 32-bit field can hold.
  const std::vector<Case> cases = {
      {"minimal file: clip keys take the defaults of an older file", kMinimal,
       [](const session::SyncConfig& c) {
         EXPECT_EQ(c.last_seq, 7);
         EXPECT_TRUE(c.paused);
         EXPECT_FALSE(c.device_id);
         // These defaults belong to reading a file that lacks the keys. A SyncConfig made in code
         // starts with 0 and false instead, as the tests of the fresh device and of the text show.
         EXPECT_EQ(c.clip_max_mb, 20u);
         EXPECT_TRUE(c.clip_send_text && c.clip_send_image && c.clip_send_file);
         EXPECT_FALSE(c.clip_auto_send || c.clip_auto_receive);
         EXPECT_TRUE(c.clip_auto_receive_from.empty() && c.share_mirrors.empty());
       }},
      {"clip keys present are read as stored",
       R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false,"clipMaxMb":0,"clipSendText":false,"clipAutoReceiveFrom":[3,-4]})",
       [](const session::SyncConfig& c) {
         // A stored 0 stays 0; the default of 20 applies to an absent key and not to a zero value.
         EXPECT_EQ(c.clip_max_mb, 0u);
         EXPECT_FALSE(c.clip_send_text);
         EXPECT_TRUE(c.clip_send_image);
         EXPECT_EQ(c.clip_auto_receive_from, (std::vector<std::int64_t>{3, -4}));
       }},
      {"identity and records",
       R"({"deviceId":-12,"deviceKey":"k","slug":"s","name":"n","roots":[{"localPath":"/a","relPath":"A","kind":"dir","mode":"rw","enabled":true}],
          "mirrors":[{"sourceDeviceId":9,"sourcePath":"","enabled":false}],"mirrorRoot":"/m","lastSeq":1,"paused":false,
          "shareMirrors":[{"shareId":1,"ownerUsername":"ayse","deviceId":2,"deviceSlug":"pc","path":"P","kind":"dir","mode":"ro","enabled":true}]})",
       [](const session::SyncConfig& c) {
         EXPECT_EQ(c.device_id, -12);
         EXPECT_EQ(c.device_key, "k");
         // An assertion that fails here leaves only this lambda, which is enough to protect the
         // element access on the next line.
         ASSERT_EQ(c.roots.size(), 1u);
         EXPECT_EQ(c.roots[0], (session::RootCfg{"/a", "A", "dir", "rw", true}));
         // An empty sourcePath is a valid value, whereas leaving the key out is refused in a later
         // case.
         EXPECT_EQ(c.mirrors.at(0), (session::MirrorCfg{9, "", false}));
         EXPECT_EQ(c.share_mirrors.at(0).owner_username, "ayse");
         EXPECT_EQ(c.mirror_root, "/m");
       }},
      {"unknown keys are ignored", R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false,"later":{"x":1}})",
       [](const session::SyncConfig& c) {
         EXPECT_EQ(c.last_seq, 0);
         EXPECT_EQ(session::config_text(c).find("later"), std::string::npos);  // dropped by the next save
       }},
      {"null for an optional key", R"({"deviceId":null,"roots":[],"mirrors":[],"lastSeq":0,"paused":false})",
       [](const session::SyncConfig& c) { EXPECT_FALSE(c.device_id); }},
      {"missing paused", R"({"roots":[],"mirrors":[],"lastSeq":0})", {}},
      {"missing roots", R"({"mirrors":[],"lastSeq":0,"paused":false})", {}},
      {"missing mirrors", R"({"roots":[],"lastSeq":0,"paused":false})", {}},
      {"missing lastSeq", R"({"roots":[],"mirrors":[],"paused":false})", {}},
      {"duplicate top-level key", R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false,"paused":true})", {}},
      {"duplicate key inside a root",
       R"({"roots":[{"localPath":"/a","localPath":"/b","relPath":"A","kind":"dir","mode":"rw","enabled":true}],"mirrors":[],"lastSeq":0,"paused":false})",
       {}},
      {"root without enabled",
       R"({"roots":[{"localPath":"/a","relPath":"A","kind":"dir","mode":"rw"}],"mirrors":[],"lastSeq":0,"paused":false})",
       {}},
      {"mirror without sourcePath",
       R"({"roots":[],"mirrors":[{"sourceDeviceId":1,"enabled":true}],"lastSeq":0,"paused":false})",
       {}},
      {"share mirror without deviceSlug",
       R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false,"shareMirrors":[{"shareId":1,"ownerUsername":"a","deviceId":2,"path":"P","kind":"dir","mode":"ro","enabled":true}]})",
       {}},
      {"deviceId as text", R"({"deviceId":"5","roots":[],"mirrors":[],"lastSeq":0,"paused":false})", {}},
      {"deviceId as a fraction", R"({"deviceId":5.5,"roots":[],"mirrors":[],"lastSeq":0,"paused":false})", {}},
      {"paused as a number", R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":0})", {}},
      {"negative clipMaxMb", R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false,"clipMaxMb":-1})", {}},
      {"clipMaxMb beyond 32 bits",
       R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false,"clipMaxMb":4294967296})",
       {}},
      {"null for a required list", R"({"roots":null,"mirrors":[],"lastSeq":0,"paused":false})", {}},
      {"not an object", "[]", {}},
      {"not JSON", "{\"roots\": [", {}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = session::parse_config(c.text);
    // An empty std::function tests as false. Such a case ends here, so the missing check is never
    // called.
    if (!c.check) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    // The value may be read only after success. A failed assertion leaves the whole test, so the
    // cases after it do not run.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    c.check(*parsed);
  }
}

// The reasons a refused file gives, word for word: they reach the log and the tests of other areas.
TEST(SyncConfigFile, RefusalsNameTheKeyInTheirOwnWords) {
  // Each level puts its own key in front of the reason from inside. A root without enabled gives
  // "missing field `enabled`" from the record and "field `roots`: " from the list around it. The
  // position within the list is not named, and a fault of the whole text has no prefix.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"mirrors":[],"lastSeq":0,"paused":false})", "missing field `roots`"},
      {R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":0})", "field `paused`: type must be boolean, but is number"},
      {R"({"deviceId":"5","roots":[],"mirrors":[],"lastSeq":0,"paused":false})",
       "field `deviceId`: type must be number, but is string"},
      {R"({"deviceId":5.5,"roots":[],"mirrors":[],"lastSeq":0,"paused":false})",
       "field `deviceId`: invalid type: floating point `5.5`, expected i64"},
      {R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false,"clipMaxMb":-1})",
       "field `clipMaxMb`: invalid value: integer `-1`, expected u32"},
      {R"({"roots":null,"mirrors":[],"lastSeq":0,"paused":false})", "field `roots`: type must be array, but is null"},
      {R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false,"clipSendText":null})",
       "field `clipSendText`: type must be boolean, but is null"},
      {R"({"roots":[{"localPath":"/a","relPath":"A","kind":"dir","mode":"rw"}],"mirrors":[],"lastSeq":0,"paused":false})",
       "field `roots`: missing field `enabled`"},
      {R"({"roots":[7],"mirrors":[],"lastSeq":0,"paused":false})", "field `roots`: type must be object, but is number"},
      {R"({"roots":[],"mirrors":[{"sourceDeviceId":"1","sourcePath":"","enabled":true}],"lastSeq":0,"paused":false})",
       "field `mirrors`: field `sourceDeviceId`: type must be number, but is string"},
      {"[]", "type must be object, but is array"},
  };
  // The comparison covers the complete string, so a changed quote or word in a message fails here.
  for (const auto& [text, reason] : cases) {
    auto parsed = session::parse_config(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), reason) << text;
  }
  // The records read alone (as command arguments) give the same words.
  auto share = decode_json<session::ShareMirrorCfg>(json::parse(R"({"shareId":1})"));
  // Several keys are missing from this record; the reason names the first of them in the record's
  // order and stops there.
  ASSERT_FALSE(share);
  EXPECT_EQ(share.error(), "missing field `ownerUsername`");
}

// Every record writes its keys in the file's order, and what it writes reads back as the same record.
TEST(SyncConfigFile, RecordsWriteTheirKeysInOrderAndReadBack) {
  const session::RootCfg root{"/a", "A", "file", "ro", true};
  EXPECT_EQ(to_json(root).dump(), R"({"localPath":"/a","relPath":"A","kind":"file","mode":"ro","enabled":true})");
  // The text check fixes the order of the keys, and this one shows that no value is lost or
  // swapped between fields on the way back.
  EXPECT_EQ(decode_json<session::RootCfg>(to_json(root)).value(), root);
  const session::MirrorCfg mirror{-3, "P", true};
  EXPECT_EQ(to_json(mirror).dump(), R"({"sourceDeviceId":-3,"sourcePath":"P","enabled":true})");
  EXPECT_EQ(decode_json<session::MirrorCfg>(to_json(mirror)).value(), mirror);
  const session::ShareMirrorCfg share{1, "ayse", 2, "pc", "P", "dir", "rw", false};
  EXPECT_EQ(to_json(share).dump(),
            R"({"shareId":1,"ownerUsername":"ayse","deviceId":2,"deviceSlug":"pc","path":"P","kind":"dir",)"
            R"("mode":"rw","enabled":false})");
  EXPECT_EQ(decode_json<session::ShareMirrorCfg>(to_json(share)).value(), share);
  // Unknown keys of a record are not kept.
  auto extra =
      decode_json<session::MirrorCfg>(json::parse(R"({"sourceDeviceId":1,"sourcePath":"","enabled":false,"x":1})"));
  EXPECT_EQ(to_json(extra.value()).dump(), R"({"sourceDeviceId":1,"sourcePath":"","enabled":false})");
  // The masked answer differs from the file's record only in the key.
  session::SyncConfig c;
  c.device_key = "k";
  c.share_mirrors = {share};
  json masked = session::masked_json(c);
  EXPECT_EQ(masked["deviceKey"], "***");
  // With the real key put back, the whole answer must equal the file's record. This also catches a
  // field that is missing from the masked answer or added to it.
  masked["deviceKey"] = "k";
  EXPECT_EQ(masked, to_json(c));
}

// The status and a conflict as the page reads them: keys in order, absent values as null.
TEST(SyncConfigFile, StatusAndConflictRecords) {
  session::Status s;
  s.state = "syncing";
  s.queued = 2;
  // One half is exact in binary, so it prints as 0.5. A value such as 0.1f could show rounding
  // digits once widened to double.
  s.transferring = session::Transfer{"a.txt", 0.5f, "up"};
  s.error = "x";
  s.last_seq = 9;
  EXPECT_EQ(to_json(s).dump(),
            R"({"state":"syncing","queued":2,"transferring":{"name":"a.txt","progress":0.5,"dir":"up"},)"
            R"("lastSyncAt":null,"error":"x","lastSeq":9})");
  EXPECT_EQ(to_json(session::ConflictInfo{1, "p", 2, 3, 4, "t"}).dump(),
            R"({"nodeId":1,"path":"p","deviceId":2,"versionId":3,"headVersionId":4,"at":"t"})");
}

TEST(SyncConfigFile, TextHasTheKeyOrderIndentationAndNoFinalNewline) {
  // The three send flags stay false here and must be written out. If they were left out, reading
  // would turn them into true, the default for absent keys, and the comparison at the end would
  // fail.
  session::SyncConfig c;
  c.device_id = 5;
  c.device_key = "gizli";
  c.roots.push_back({"/home/ana/Belgeler", "Belgeler", "dir", "rw", true});
  c.clip_auto_receive_from = {8};
  c.clip_max_mb = 20;
  // The expected text has no line break after the last brace, and an empty list stays on one line
  // while a filled one is spread out.
  const std::string expected = R"({
  "deviceId": 5,
  "deviceKey": "gizli",
  "slug": null,
  "name": null,
  "roots": [
    {
      "localPath": "/home/ana/Belgeler",
      "relPath": "Belgeler",
      "kind": "dir",
      "mode": "rw",
      "enabled": true
    }
  ],
  "mirrors": [],
  "mirrorRoot": null,
  "lastSeq": 0,
  "paused": false,
  "clipAutoSend": false,
  "clipAutoReceive": false,
  "clipAutoReceiveFrom": [
    8
  ],
  "clipMaxMb": 20,
  "clipSendText": false,
  "clipSendImage": false,
  "clipSendFile": false,
  "shareMirrors": []
})";
  EXPECT_EQ(session::config_text(c), expected);
  // And it reads back as the same configuration.
  EXPECT_EQ(session::parse_config(expected).value(), c);
}

TEST(SyncConfigFile, SaveWritesAPrivateFileAndReplacesTheOldOne) {
  ScratchDir dir("save");
  // Neither of the two folders exists yet, so saving has to create the missing parents as well.
  const auto folder = dir.path / "deep" / "sync";
  session::SyncConfig c;
  c.device_key = "anahtar";
  // A permissive umask must not make the key readable at any moment.
  mode_t old_mask = umask(0);
  session::save_cfg(folder, c);
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat((folder / "config.json").c_str(), &st), 0);
  // The mode also holds the file type; the mask 0777 leaves just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  c.name = "ikinci";
  session::save_cfg(folder, c);
  EXPECT_EQ(read_file(folder / "config.json"), session::config_text(c));
  // No temporary file is left behind.
  int entries = 0;
  // After two saves config.json must be the single entry. A temporary file or a backup would raise
  // the count.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1);
}

// Asking for the configuration is a read, and the missing folder afterwards shows that it saves
// nothing.
TEST(SyncConfigFile, FreshProcessWithoutFileCreatesNothing) {
  ScratchDir dir("fresh");
  LocalDevice device(dir.path / "data");
  auto cfg = device.run("sync_config");
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(*cfg, session::masked_json(session::SyncConfig{}));
  // The value is 0 and not 20, because the defaults for absent keys apply to a file that was read
  // and here there was none.
  EXPECT_EQ((*cfg)["clipMaxMb"], 0);
  EXPECT_FALSE(std::filesystem::exists(device.sync_dir()));
  auto status = device.run("sync_status");
  EXPECT_EQ(status->dump(),
            R"({"state":"idle","queued":0,"transferring":null,"lastSyncAt":null,"error":null,"lastSeq":0})");
}

TEST(SyncConfigFile, UnusableFileGivesTheFreshConfigurationAndStaysUntilTheNextSave) {
  ScratchDir dir("unusable");
  LocalDevice device(dir.path / "data");
  // Only paused is missing, and everything else could be read. The file is still refused as a
  // whole: the answer has no deviceId, where a partial read would give 3.
  const std::string bad = R"({"deviceId":3,"deviceKey":"k","roots":[],"mirrors":[],"lastSeq":0})";
  write_file(device.sync_dir() / "config.json", bad);
  auto cfg = device.run("sync_config");
  EXPECT_EQ((*cfg)["deviceId"], nullptr);
  // The bytes are the same as before, so a failed load does not replace the stored identity with
  // the fresh configuration.
  EXPECT_EQ(read_file(device.sync_dir() / "config.json"), bad);
}

TEST(SyncConfigFile, ConfigAnswerMasksTheKey) {
  ScratchDir dir("mask");
  LocalDevice device(dir.path / "data");
  write_file(device.sync_dir() / "config.json",
             R"({"deviceId":3,"deviceKey":"cok-gizli","roots":[],"mirrors":[],"lastSeq":0,"paused":false})");
  auto cfg = device.run("sync_config");
  EXPECT_EQ((*cfg)["deviceId"], 3);
  EXPECT_EQ((*cfg)["deviceKey"], "***");
  // Searches the complete answer, so that the key cannot slip out through another field or a
  // message.
  EXPECT_EQ(cfg->dump().find("cok-gizli"), std::string::npos);
}

// The environment variables of the home folder, restored after each case.
class HomeEnvironment {
 public:
  // Only variables that are set get an entry, which keeps unset apart from set but empty. The
  // values are copied into strings because the pointer from getenv may not survive a later setenv.
  HomeEnvironment() {
    for (const char* name : {"HOME", "USERPROFILE"})
      if (const char* v = std::getenv(name)) saved_[name] = v;
  }
  // Runs on every way out of a test, including a failed assertion, so a changed home folder does
  // not reach the tests that follow.
  ~HomeEnvironment() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
      auto it = saved_.find(name);
      if (it == saved_.end()) unsetenv(name);
      else setenv(name, it->second.c_str(), 1);
    }
  }

 private:
  // A name without an entry was not set at the start and is unset again at the end.
  std::map<std::string, std::string> saved_;
};

TEST(SyncConfigFile, MirrorRootUnderTheHomeSignIsExpandedOnLoad) {
  struct Case {
    std::string stored;
    bool home_set;
    std::optional<std::string> expected;  // relative to the home folder when it starts with "@"
    bool saved;
  };
  // The sign counts when it stands alone or is followed by a slash or a backslash; ~Sync is an
  // ordinary name and stays. Without a home folder the path becomes relative to the current one.
  // The last column tells whether loading writes the file again.
  const std::vector<Case> cases = {
      {"~/Sync", true, "@/Sync", true},
      {"~", true, "@", true},
      {"~\\Sync", true, "@/Sync", true},
      {"~/ZemlorSync", true, std::nullopt, true},  // the default mirror root is stored as null
      {"~Sync", true, "~Sync", false},
      {"/data/Sync", true, "/data/Sync", false},
      {"~/Sync", false, "./Sync", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + (c.home_set ? " with HOME" : " without HOME"));
    // Declared before the variables are changed, so it captures the outer values. It is also
    // destroyed last, after the device and the scratch folder.
    HomeEnvironment restore;
    ScratchDir dir("repair");
    const auto home = dir.path / "home";
    if (c.home_set) setenv("HOME", home.c_str(), 1);
    else unsetenv("HOME");
    // Cleared so that it cannot stand in for HOME, which leaves HOME alone to decide the result.
    unsetenv("USERPROFILE");
    LocalDevice device(dir.path / "data");
    json stored = {{"roots", json::array()},
                   {"mirrors", json::array()},
                   {"mirrorRoot", c.stored},
                   {"lastSeq", 4},
                   {"paused", false}};
    // The dump is compact while a saved file is indented, so even a save that changed no value
    // would show as a difference in bytes.
    const std::string original = stored.dump();
    write_file(device.sync_dir() / "config.json", original);
    auto cfg = device.run("sync_config");
    // The "@" is replaced by the case's own home folder: "@/Sync" becomes the home path followed
    // by "/Sync". A case without an expected value asks for JSON null.
    json want =
        c.expected ? json(c.expected->starts_with("@") ? home.string() + c.expected->substr(1) : *c.expected) : json();
    EXPECT_EQ((*cfg)["mirrorRoot"], want);
    // Read after the command, since the repair happens while the configuration is loaded. A
    // repaired file must hold the same root as the answer, or null for the default one.
    const std::string on_disk = read_file(device.sync_dir() / "config.json");
    if (c.saved)
      EXPECT_EQ(session::parse_config(on_disk).value().mirror_root,
                want.is_null() ? std::nullopt : std::optional<std::string>(want.get<std::string>()));
    else EXPECT_EQ(on_disk, original);
  }
}

// A root of ~/Sync that was never expanded is a relative path, so its files lie in a folder named
// ~ under the working directory. The test builds such a folder with one entry that is free at home
// and one that is taken.
TEST(SyncConfigFile, RepairMovesWhatALiteralTildeFolderHeldWithoutOverwriting) {
  HomeEnvironment restore;
  ScratchDir dir("literal");
  const auto home = dir.path / "home";
  setenv("HOME", home.c_str(), 1);
  const auto work = dir.path / "cwd";
  std::filesystem::create_directories(work / "~" / "Sync" / "a");
  write_file(work / "~" / "Sync" / "a" / "x.txt", "a");
  write_file(work / "~" / "Sync" / "b" / "old.txt", "old");
  // This makes b exist on both sides with different files, which tells a skipped folder from a
  // merged or a replaced one.
  write_file(home / "Sync" / "b" / "new.txt", "new");
  const auto before = std::filesystem::current_path();
  // The literal folder is found through the working directory, which belongs to the whole process.
  // It is therefore changed just for the command and put back before the results are checked.
  std::filesystem::current_path(work);
  LocalDevice device(dir.path / "data");
  write_file(device.sync_dir() / "config.json",
             R"({"roots":[],"mirrors":[],"mirrorRoot":"~/Sync","lastSeq":0,"paused":false})");
  auto cfg = device.run("sync_config");
  std::filesystem::current_path(before);
  EXPECT_EQ((*cfg)["mirrorRoot"], (home / "Sync").string());
  EXPECT_EQ(read_file(home / "Sync" / "a" / "x.txt"), "a");
  // The home folder had no a, so the entry was moved with its contents and not copied.
  EXPECT_FALSE(std::filesystem::exists(work / "~" / "Sync" / "a"));
  EXPECT_EQ(read_file(work / "~" / "Sync" / "b" / "old.txt"), "old");  // b already existed at home
  // A folder that already exists at home is skipped as a whole: even old.txt, whose name was free
  // there, stays where it was.
  EXPECT_FALSE(std::filesystem::exists(home / "Sync" / "b" / "old.txt"));
  EXPECT_TRUE(std::filesystem::exists(work / "~" / "Sync"));  // not empty, so kept
}

}  // namespace
}  // namespace ostrel::sync
