// The page's key-value files: round trip through the disk, file modes, failed saves and bad names.

#include "shell/services/kv_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using ostrel::shell::KeyValueFiles;
using json = nlohmann::json;

namespace {

// Runs KeyValueFiles against real files in a scratch directory made anew for each test and removed
// after it. Values go in through set and stay in memory until save writes them. The tests then
// look at the result through the same object, through a second one on the same folder, or straight
// from the disk. The failure cases check the error text and also what is left in the folder.
class KvStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart; the removal below clears
    // what a broken-off run with the same id left.
    root_ = fs::temp_directory_path() / ("ostrel-kv-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Only the path is set here. The folder does not exist yet, so the first save has to make it
    // and its parent.
    folder_ = root_ / "data" / "com.zemlor.ostrel";
  }
  void TearDown() override { fs::remove_all(root_); }

  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits, so a folder compares as plain 0700.
    return st.st_mode & 0777;
  }

  fs::path root_, folder_;
};

TEST_F(KvStore, SetSaveAndReloadRoundTrip) {
  KeyValueFiles files(folder_);
  ASSERT_TRUE(files.set("auth.json", "authToken", "tok-123"));
  ASSERT_TRUE(files.set("auth.json", "trustToken", json{{"id", 7}, {"list", {1, 2}}}));
  ASSERT_TRUE(files.save("auth.json"));

  KeyValueFiles fresh(folder_);  // a new run reads the file
  auto token = fresh.get("auth.json", "authToken");
  // Two layers: the outer one is false on an error, the inner one is empty when the key is absent.
  // Only then does ** reach the JSON value.
  ASSERT_TRUE(token && *token);
  EXPECT_EQ(**token, "tok-123");
  auto trust = fresh.get("auth.json", "trustToken");
  ASSERT_TRUE(trust && *trust);
  EXPECT_EQ(**trust, (json{{"id", 7}, {"list", {1, 2}}}));
  EXPECT_EQ(*fresh.length("auth.json"), 2u);
  EXPECT_EQ(*fresh.keys("auth.json"), (std::vector<std::string>{"authToken", "trustToken"}));
}

TEST_F(KvStore, TheFileIsPrivateInAPrivateFolder) {
  KeyValueFiles files(folder_);
  ASSERT_TRUE(files.set("auth.json", "authToken", "secret"));
  ASSERT_TRUE(files.save("auth.json"));
  EXPECT_EQ(mode_of(folder_), 0700u);
  EXPECT_EQ(mode_of(folder_ / "auth.json"), 0600u);
  // No temporary file is left beside it.
  int count = 0;
  for (auto& e : fs::directory_iterator(folder_)) count += e.is_regular_file();
  EXPECT_EQ(count, 1);
}

TEST_F(KvStore, UnsavedChangesStayInMemoryUntilSavedAndReloadDropsThem) {
  KeyValueFiles files(folder_);
  ASSERT_TRUE(files.set("modules.json", "a", 1));
  ASSERT_TRUE(files.save("modules.json"));
  ASSERT_TRUE(files.set("modules.json", "b", 2));
  EXPECT_TRUE(*files.has("modules.json", "b"));
  // Read past the store, straight from the disk: b is in memory only.
  EXPECT_EQ(json::parse(std::ifstream(folder_ / "modules.json")), (json{{"a", 1}}));
  ASSERT_TRUE(files.reload("modules.json"));
  EXPECT_FALSE(*files.has("modules.json", "b"));
  EXPECT_TRUE(*files.has("modules.json", "a"));
}

TEST_F(KvStore, DeleteClearAndMissingKeys) {
  KeyValueFiles files(folder_);
  auto missing = files.get("settings.json", "nothing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  ASSERT_TRUE(files.set("settings.json", "k", nullptr));  // a null value is still a value
  auto null_value = files.get("settings.json", "k");
  ASSERT_TRUE(null_value && null_value->has_value());
  EXPECT_TRUE((*null_value)->is_null());
  EXPECT_TRUE(*files.erase("settings.json", "k"));
  // The result tells whether the key was there, so a second erase succeeds with false.
  EXPECT_FALSE(*files.erase("settings.json", "k"));
  ASSERT_TRUE(files.set("settings.json", "x", 1));
  ASSERT_TRUE(files.clear("settings.json"));
  EXPECT_EQ(*files.length("settings.json"), 0u);
}

TEST_F(KvStore, AFailedSaveRejectsAndKeepsTheOldFile) {
  // The folder cannot be made: a plain file stands where its parent should be.
  std::ofstream(root_ / "blocker") << "x";
  // A path below a plain file cannot be created whatever the user's rights, so this fails for root
  // too. The set still succeeds, since it needs no folder.
  KeyValueFiles blocked(root_ / "blocker" / "app");
  ASSERT_TRUE(blocked.set("auth.json", "authToken", "t"));
  auto saved = blocked.save("auth.json");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("store auth.json: cannot save"), std::string::npos) << saved.error();

  // The target cannot be replaced: a folder has its name. Nothing else in the folder changes.
  KeyValueFiles files(folder_);
  ASSERT_TRUE(files.set("auth.json", "authToken", "kept"));
  ASSERT_TRUE(files.save("auth.json"));
  // Set while the name is still free, so that the save is what meets the folder.
  ASSERT_TRUE(files.set("downloads.json", "tasks", json::array()));
  fs::create_directories(folder_ / "downloads.json" / "inside");
  auto failed = files.save("downloads.json");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(fs::is_directory(folder_ / "downloads.json"));
  EXPECT_EQ(json::parse(std::ifstream(folder_ / "auth.json")), (json{{"authToken", "kept"}}));
  int count = 0;
  for (auto& e : fs::directory_iterator(folder_)) count += e.is_regular_file();
  // The one regular file is auth.json; downloads.json is a folder and is not counted.
  EXPECT_EQ(count, 1);  // no temporary file left
}

TEST_F(KvStore, NamesMustBePlainFileNames) {
  KeyValueFiles files(folder_);
  for (const char* bad : {"", ".", "..", "../auth.json", "a/b.json", "/etc/passwd"}) {
    auto r = files.set(bad, "k", 1);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("invalid store name: ") + bad);
  }
  // From folder_, "../auth.json" would land here, in data.
  EXPECT_FALSE(fs::exists(root_ / "data" / "auth.json"));
}

TEST_F(KvStore, AFileThatIsNotAJsonObjectIsAnErrorNotAnEmptyStore) {
  fs::create_directories(folder_);
  // The array is never closed, so the text is neither valid JSON nor an object. The error comes
  // from the first get.
  std::ofstream(folder_ / "auth.json") << "[1, 2";
  KeyValueFiles files(folder_);
  auto r = files.get("auth.json", "authToken");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("does not hold a JSON object"), std::string::npos);
}

}  // namespace
