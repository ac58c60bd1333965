/*
 * Follows zemlor links from program arguments to the app, and the registration that makes the
 * desktop open them with this program. Links are picked out of an argument list, then either kept
 * as the current ones or announced to the app as an event. The Exec line, the desktop entry and
 * the mimeapps.list edit are first checked as plain text; the fixture tests then expect those
 * texts on disk from register_scheme, inside a temporary folder.
 */
#include "shell/deep_link.h"
#include "test_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace dl = shell::deep_link;

// Reads in binary so that the comparison is byte for byte. A file that cannot be opened reads as
// an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DeepLinkArguments, WhichArgumentsAreLinks) {
  // The scheme matches in any letter case and must start the argument, so a leading space or an
  // option prefix rules it out. Something has to follow the colon, though "//" alone is enough.
  // The byte 0xff cannot occur in UTF-8.
  struct Case {
    std::string arg;
    bool link;
  } cases[] = {
      {"zemlor://share/abc", true},
      {"zemlor:share/abc", true},
      {"ZEMLOR://profile", true},
      {"zemlor://", true},
      {"zemlor:", false},
      {"zemlorx://a", false},
      {"--open=zemlor://x", false},
      {"https://zemlor/x", false},
      {"zemlor://\xff", false},
      {" zemlor://x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dl::is_link(c.arg), c.link) << c.arg;

  // The first argument is the program's own path and is skipped even when it looks like a link.
  std::vector<std::string> args{"zemlor://program-path", "--x", "zemlor://a", "b", "zemlor://c"};
  EXPECT_EQ(dl::links_in(args), (std::vector<std::string>{"zemlor://a", "zemlor://c"}));
}

TEST(DeepLinkService, CurrentLinksAndAnnouncements) {
  std::vector<std::string> own{"/usr/bin/zemlor-ostrel", "zemlor://share/abc"};
  dl::DeepLinks links(own);
  EXPECT_EQ(links.current(), std::vector<std::string>{"zemlor://share/abc"});
  std::vector<std::string> none{"/usr/bin/zemlor-ostrel", "--automation"};
  // Without links the answer is nullopt, not an empty list.
  EXPECT_EQ(dl::DeepLinks(none).current(), std::nullopt);

  testing::TestApp app;
  std::vector<std::string> later{"/usr/bin/zemlor-ostrel", "zemlor://d/1", "x", "zemlor://watch/2"};
  links.announce(app, later);
  links.announce(app, none);  // a launch without links announces nothing
  // Both links of the later launch travel in one event, in argument order.
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "deep-link://new-url");
  EXPECT_EQ(app.events[0].second, json({"zemlor://d/1", "zemlor://watch/2"}));
}

TEST(DesktopEntry, ExecLineQuotesByTheDesktopEntryRules) {
  // Quoting has two layers: inside the quotes a backslash goes before $, " and \, then every
  // backslash is doubled as in any desktop entry string. So a$b becomes a\$b and then a\\$b, and a
  // single backslash ends up as four. A percent sign is doubled because it would otherwise start a
  // field code like %u. A path that is empty or has a line break gives an empty line.
  struct Case {
    std::string path;
    std::string exec;
  } cases[] = {
      {"/usr/bin/zemlor-ostrel", "/usr/bin/zemlor-ostrel %u"},
      {"/opt/Zemlor Ostrel/zemlor-ostrel", "\"/opt/Zemlor Ostrel/zemlor-ostrel\" %u"},
      {"/opt/a$b", "\"/opt/a\\\\$b\" %u"},
      {"/opt/say\"hi\"", "\"/opt/say\\\\\"hi\\\\\"\" %u"},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\" %u"},
      {"/opt/100%/z", "/opt/100%%/z %u"},
      {"/opt/line\nbreak", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dl::exec_line(c.path), c.exec) << c.path;

  std::string entry = dl::desktop_entry("/usr/bin/zemlor-ostrel %u");
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test.
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(entry.find("\nExec=/usr/bin/zemlor-ostrel %u\n"), std::string::npos);
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/zemlor;\n"), std::string::npos);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
}

TEST(DesktopEntry, DefaultHandlerInMimeappsList) {
  // A new key goes after the last entry of its section, before the blank line that parts it from
  // the next. An existing one is replaced where it stands, even if written with spaces around the
  // equals sign.
  const std::string line = "x-scheme-handler/zemlor=zemlor-ostrel-handler.desktop";
  struct Case {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"empty file", "", "[Default Applications]\n" + line + "\n"},
      {"other sections only", "[Added Associations]\ntext/plain=a.desktop\n",
       "[Added Associations]\ntext/plain=a.desktop\n\n[Default Applications]\n" + line + "\n"},
      {"section without the key, followed by another",
       "[Default Applications]\ntext/html=b.desktop\n\n[Added Associations]\nx=y\n",
       "[Default Applications]\ntext/html=b.desktop\n" + line + "\n\n[Added Associations]\nx=y\n"},
      {"another handler is replaced",
       "[Default Applications]\nx-scheme-handler/zemlor = old.desktop\ntext/html=b.desktop\n",
       "[Default Applications]\n" + line + "\ntext/html=b.desktop\n"},
      {"the key in another section is not the default",
       "[Added Associations]\nx-scheme-handler/zemlor=old.desktop\n[Default Applications]\n",
       "[Added Associations]\nx-scheme-handler/zemlor=old.desktop\n[Default Applications]\n" + line + "\n"},
      {"already there", "[Default Applications]\n" + line + "\n", "[Default Applications]\n" + line + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(dl::with_default_handler(c.before), c.after) << c.what;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    root = fs::temp_directory_path() / ("ostrel-dl-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root);
    // Neither folder exists yet. The space in the program path makes the quoted Exec form
    // necessary.
    desktop = {"/opt/Zemlor Ostrel/zemlor-ostrel", root / "data", root / "config"};
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  dl::Desktop desktop;
};

TEST_F(Registration, WritesTheEntryAndTheDefaultHandler) {
  // Only the config folder is made here, so registration has to create the data folder and
  // "applications" itself.
  fs::create_directories(desktop.config_home);
  { std::ofstream(desktop.config_home / "mimeapps.list") << "[Default Applications]\ntext/html=b.desktop\n"; }
  ASSERT_TRUE(dl::register_scheme(desktop));
  auto entry = desktop.data_home / "applications" / "zemlor-ostrel-handler.desktop";
  EXPECT_EQ(read(entry), dl::desktop_entry("\"/opt/Zemlor Ostrel/zemlor-ostrel\" %u"));
  EXPECT_EQ(read(desktop.config_home / "mimeapps.list"),
            "[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/zemlor=zemlor-ostrel-handler.desktop\n");
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may write, everyone
  // may read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A second start finds everything in place and leaves no temporary files behind.
  ASSERT_TRUE(dl::register_scheme(desktop));
  std::size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(root)) files += e.is_regular_file();
  // The two are the desktop entry and mimeapps.list; folders add 0 to the sum.
  EXPECT_EQ(files, 2u);
}

// A plain file takes the data folder's name, so no folder can be made beneath it, whatever rights
// the user running the test has.
TEST_F(Registration, FailureGivesTheWarningText) {
  { std::ofstream(root / "data") << "a file where the data folder should be"; }
  auto result = dl::register_scheme(desktop);
  ASSERT_FALSE(result);
  // The warning is a fixed prefix followed by this text, so an empty error would leave it without
  // a cause.
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(dl::registration_warning(result.error()), "deep-link kaydı: " + result.error());

  desktop.executable = "/opt/bad\npath";
  EXPECT_FALSE(dl::register_scheme(desktop));
}

}  // namespace
}  // namespace ostrel
