#include "app/startup.h"
#include "redisdb/cluster.h"
#include "shell/activation_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class TokenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ostrel-token-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    path = dir / "zemlor-activation-token";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string content() {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir, path;
};

TEST_F(TokenFile, HandOffRules) {
  struct Case {
    std::optional<std::string> token;
    std::vector<std::string> args;
    bool written;
  } cases[] = {
      {"tok", {"/usr/bin/zemlor-ostrel", "zemlor://share/abc"}, true},
      {"tok", {"/usr/bin/zemlor-ostrel", "zemlor://"}, true},                   // exactly the prefix counts
      {"", {"/usr/bin/zemlor-ostrel", "zemlor://share/abc"}, false},            // empty token
      {std::nullopt, {"/usr/bin/zemlor-ostrel", "zemlor://share/abc"}, false},  // no token
      {"tok", {"/usr/bin/zemlor-ostrel", "zemlor:share/abc"}, false},           // no slashes
      {"tok", {"/usr/bin/zemlor-ostrel", "--open=zemlor://x"}, false},          // option dash first
      {"tok", {"zemlor://program-path"}, false},                                // program path never counts
      {"tok", {"/usr/bin/zemlor-ostrel", "--x", "zemlor://a", "zemlor://b"}, true},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    bool written = activation::hand_off(c.token, c.args, path);
    EXPECT_EQ(written, c.written) << (c.args.size() > 1 ? c.args[1] : c.args[0]);
    EXPECT_EQ(fs::exists(path), c.written);
    if (c.written) EXPECT_EQ(content(), *c.token);
  }
}

TEST_F(TokenFile, WrittenPrivatelyAndNeverThroughALink) {
  std::vector<std::string> args{"prog", "zemlor://x"};
  ASSERT_TRUE(activation::hand_off(" tok \n", args, path));
  EXPECT_EQ(content(), " tok \n");  // exactly as found: no trimming, no line end added
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fs::remove(path);
  auto target = dir / "planted";
  { std::ofstream(target) << "other user's file"; }
  fs::create_symlink(target, path);
  EXPECT_FALSE(activation::hand_off("tok", args, path));
  std::ifstream in(target);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "other user's file");
}

TEST_F(TokenFile, TakeTrimsAndDeletes) {
  struct Case {
    std::string content;
    std::optional<std::string> token;
  } cases[] = {{"  abc \n", "abc"}, {" \t\n", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    { std::ofstream(path, std::ios::binary) << c.content; }
    EXPECT_EQ(activation::take(path), c.token) << c.content;
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_EQ(activation::take(path), std::nullopt);  // missing file: no token
}

TEST(TokenPath, RuntimeFolderOrTemporaryFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string keep = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  EXPECT_EQ(activation::token_path(), fs::path("/run/user/1234/zemlor-activation-token"));
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(activation::token_path(), fs::path("zemlor-activation-token"));
  ::unsetenv("XDG_RUNTIME_DIR");
  // The shared temporary folder: a name of this user's own.
  EXPECT_EQ(activation::token_path(),
            fs::temp_directory_path() / ("zemlor-activation-token-" + std::to_string(::getuid())));
  if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

TEST_F(TokenFile, AFilePlantedByAnotherUserIsNeitherWrittenNorRead) {
  // Another user's file under the name, open to everyone, as a shared temporary folder allows.
  constexpr uid_t kOther = 65534;
  ASSERT_NE(::getuid(), kOther);
  { std::ofstream(path) << "planted"; }
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  if (::chown(path.c_str(), kOther, kOther) != 0) {
    FAIL() << "the test needs to give a file to another user (run it as root, as scripts/test does)";
  }
  std::vector<std::string> args{"prog", "zemlor://x"};
  EXPECT_FALSE(activation::hand_off("secret-token", args, path));
  EXPECT_EQ(content(), "planted");  // the token never reached the other user's file
  EXPECT_EQ(activation::take(path), std::nullopt);
  EXPECT_TRUE(fs::exists(path));  // not ours to remove
}

TEST(WebViewEnvironment, EachEngineSettingIsSetOnlyWhenAbsent) {
  struct Case {
    std::optional<std::string> before;
    std::optional<std::string> after;  // none: the setting's own value
  } cases[] = {{std::nullopt, std::nullopt}, {"0", "0"}, {"", ""}, {"1", "1"}};
  for (const auto& [name, value] : startup::kWebViewEnvironment) {
    for (const auto& c : cases) {
      if (c.before) ::setenv(name, c.before->c_str(), 1);
      else ::unsetenv(name);
      startup::prepare_webview_environment();
      const char* v = std::getenv(name);
      ASSERT_NE(v, nullptr) << name;
      EXPECT_EQ(std::string(v), c.after.value_or(value)) << name;
    }
  }
}

TEST(ActivationToken, EnvironmentTokenMustBeText) {
  ::setenv("XDG_ACTIVATION_TOKEN", "abc", 1);
  EXPECT_EQ(startup::activation_token_from_env(), "abc");
  ::setenv("XDG_ACTIVATION_TOKEN", "\xff\xfe", 1);
  EXPECT_EQ(startup::activation_token_from_env(), std::nullopt);
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  EXPECT_EQ(startup::activation_token_from_env(), std::nullopt);
}

// The machine set to Turkish: a Turkish locale built into a folder of the test's own (LOCPATH), with the
// system's folder after it for C.UTF-8.
class TurkishMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ostrel-locale-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string build = "localedef -i tr_TR -f UTF-8 '" + (dir / "tr_TR.UTF-8").string() + "' 2>&1";
    ASSERT_EQ(std::system(build.c_str()), 0)
        << "localedef could not build tr_TR.UTF-8 (scripts/setup installs locales)";
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LC_CTYPE", "LOCPATH"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LC_CTYPE"}) ::unsetenv(name);
    ::setenv("LANG", "tr_TR.UTF-8", 1);
    ::setenv("LOCPATH", (dir.string() + ":/usr/lib/locale").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved)
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    std::setlocale(LC_ALL, "C");
    fs::remove_all(dir);
  }
  fs::path dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Under a Turkish locale the C library writes and reads numbers with a comma and its one-byte case tables
// leave "i" and "I" as they are (their Turkish pairs "İ" and "ı" take two bytes): every parser, number
// and command name of the program would change with the machine's language.
TEST_F(TurkishMachine, NumbersAndCaseDoNotFollowTheMachine) {
  ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr) << "the Turkish locale does not load";
  ASSERT_EQ(std::toupper('i'), 'i') << "the built locale maps case as Turkish does";

  startup::use_process_locale();
  EXPECT_EQ(std::strtod("1.5", nullptr), 1.5);
  EXPECT_EQ(std::to_string(2.5), "2.500000");
  EXPECT_EQ(std::toupper('i'), 'I');
  EXPECT_EQ(std::tolower('I'), 'i');
  // A command of no key goes to any node of a cluster; read as "iNFO" it would take its section for a key.
  EXPECT_EQ(redisdb::routing_key({"info", "server"}), std::nullopt);
  EXPECT_EQ(redisdb::routing_key({"get", "anahtar"}), "anahtar");
  // Text stays UTF-8, and the desktop's own dialogs and the system's messages keep the machine's language.
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C.UTF-8");
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "tr_TR.UTF-8");
}

}  // namespace
}  // namespace ostrel
