// Narrowing the UI's font stack: only families the web engine would refuse leave it, judged by the same
// fontconfig rule the engine applies, and the page document carries the result.

#include "shell/font_stack.h"
#include "test_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ostrel::shell;

namespace {

TEST(FontStack, NarrowingKeepsTheOrderAndSpellingOfWhatTheMachineHas) {
  struct Case {
    std::string stack;
    std::set<std::string> installed;
    std::string expected;
  };
  const std::string sans(font_stack::kSans);
  const Case cases[] = {
      {sans, {}, "sans-serif"},
      {sans, {"Roboto", "Arial"}, "Roboto, Arial, sans-serif"},
      {sans, {"Segoe UI"}, R"("Segoe UI", sans-serif)"},
      {sans, {"-apple-system", "Helvetica Neue"}, R"(-apple-system, "Helvetica Neue", sans-serif)"},
      // A comma inside quotes belongs to the name.
      {R"('A, B', Missing,serif)", {"A, B"}, "'A, B', serif"},
      {"  Roboto ,\tmonospace  ", {"Roboto"}, "Roboto, monospace"},
      // Nothing would be left: the stack stays whole.
      {"Missing One, \"Missing Two\"", {}, "Missing One, \"Missing Two\""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    auto usable = [&](std::string_view family) { return c.installed.contains(std::string(family)); };
    EXPECT_EQ(font_stack::narrowed(c.stack, usable), c.expected) << c.stack;
  }
}

TEST(FontStack, OnlyNamedFamiliesAreAskedForAndWithoutTheirQuotes) {
  std::vector<std::string> asked;
  font_stack::narrowed(font_stack::kSans, [&](std::string_view family) {
    asked.emplace_back(family);
    return false;
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"-apple-system", "BlinkMacSystemFont", "Segoe UI", "Roboto",
                                             "Helvetica Neue", "Arial"}));
}

TEST(FontStack, TheUisStyleSheetWritesTheSameStack) {
  // The narrowed stack replaces the style sheet's own value, so the two must name the same families.
  std::ifstream in(fs::path(test_paths::source_dir()) / "ui/app/styles/global.css");
  ASSERT_TRUE(in) << "ui/app/styles/global.css is missing";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("--font-sans: " + std::string(font_stack::kSans) + ";"), std::string::npos)
      << "the --font-sans token of global.css differs from font_stack::kSans";
}

TEST(FontStack, TheDocumentGetsTheStackLastInItsHead) {
  struct Case {
    std::string document;
    std::string stack;
    std::string expected;
  };
  const std::string head = "<html><head><link rel=\"stylesheet\" href=\"/a.css\"></head><body></body></html>";
  const Case cases[] = {
      {head, "Roboto, sans-serif",
       "<html><head><link rel=\"stylesheet\" href=\"/a.css\"><style>html:root{--font-sans:Roboto, sans-serif}"
       "</style></head><body></body></html>"},
      {"<html><body>no head</body></html>", "sans-serif", "<html><body>no head</body></html>"},
      // A stack that could end the rule or the element is not written into the markup.
      {head, "a}</style><script>x()</script>", head},
      {head, "sans-serif; color: red", head},
  };
  for (const auto& c : cases) EXPECT_EQ(font_stack::with_sans_stack(c.document, c.stack), c.expected) << c.stack;
}

// A fontconfig configuration of its own: the machine's DejaVu fonts and aliases of each binding.
class EngineRule : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dejavu = font_folder("DejaVu Sans");
    ASSERT_FALSE(dejavu.empty()) << "no DejaVu Sans font on this machine (Debian's fonts-dejavu-core)";
    dir_ = fs::temp_directory_path() / ("ostrel-fonts-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string xml =
        R"(<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>)"
        "<dir>" +
        dejavu + "</dir><cachedir>" + dir_.string() +
        "</cachedir>"
        R"(<alias binding="same"><family>Zemlor Same</family><accept><family>DejaVu Serif</family></accept></alias>
<alias binding="strong"><family>Zemlor Strong</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
<alias binding="weak"><family>Zemlor Weak</family><accept><family>DejaVu Serif</family></accept></alias>
<alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
</fontconfig>)";
    config_ = FcConfigCreate();
    ASSERT_TRUE(FcConfigParseAndLoadFromMemory(config_, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(config_));
  }
  void TearDown() override {
    if (config_) FcConfigDestroy(config_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The folder of the machine's font of that family, from its own configuration.
  static std::string font_folder(const char* family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcObjectSet* files = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* found = FcFontList(nullptr, pattern, files);
    std::string folder;
    FcChar8* file = nullptr;
    if (found && found->nfont > 0 && FcPatternGetString(found->fonts[0], FC_FILE, 0, &file) == FcResultMatch)
      folder = fs::path(reinterpret_cast<const char*>(file)).parent_path().string();
    if (found) FcFontSetDestroy(found);
    FcObjectSetDestroy(files);
    FcPatternDestroy(pattern);
    return folder;
  }
  fs::path dir_;
  FcConfig* config_ = nullptr;
};

TEST_F(EngineRule, AFamilyGoesOnlyWhenFontconfigAnswersItWithItsGeneralFallback) {
  struct Case {
    const char* family;
    bool used;
  };
  const Case cases[] = {
      {"DejaVu Sans", true},
      {"dejavu serif", true},
      // Absent: fontconfig would answer with its general fallback, which the engine refuses.
      {"Segoe UI", false},
      {"-apple-system", false},
      {"Zemlor Same", true},
      {"Zemlor Strong", true},
      // Offered without a binding, as fontconfig offers Liberation Sans for "Helvetica", which the engine
      // takes: it stays.
      {"Zemlor Weak", true},
  };
  for (const auto& c : cases) EXPECT_EQ(font_stack::engine_may_use(c.family, config_), c.used) << c.family;
}

TEST_F(EngineRule, TheStackOnAMachineWithOnlyDejaVuIsItsGenericFamily) {
  auto usable = [&](std::string_view family) { return font_stack::engine_may_use(family, config_); };
  EXPECT_EQ(font_stack::narrowed(font_stack::kSans, usable), "sans-serif");
  EXPECT_EQ(font_stack::narrowed("Segoe UI, \"Zemlor Same\", Missing, DejaVu Sans, serif", usable),
            "\"Zemlor Same\", DejaVu Sans, serif");
}

}  // namespace
