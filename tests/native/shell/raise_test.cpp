/*
 * Checks how a window is brought to the front: the choice between a token path and a fallback, the
 * record text for that choice, and the whole job run against a fake window that lists its
 * operations in order. The choice decides the steps. The token path hands the token to the
 * display's callback and does not hide the window, while the fallback asks for attention and hides
 * and shows a window that is visible.
 */
#include "fake_window.h"
#include "shell/raise.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using shell::RaisePath;
using Ops = std::vector<std::string>;

TEST(RaisePath, TokenOnlyWithAUsableTokenOnARealWaylandDisplay) {
  using namespace std::string_literals;
  // The s suffix keeps the zero byte in "to\0k", a string of four characters. Without it the text
  // would end at "to" and count as a usable token, so the row would fail.
  struct Case {
    std::optional<std::string> token;
    bool wayland_display;
    RaisePath path;
  } cases[] = {
      {"tok", true, RaisePath::Token},
      {"tok", false, RaisePath::Fallback},  // X11 display, even inside a Wayland session
      {std::nullopt, true, RaisePath::Fallback},
      {"", true, RaisePath::Fallback},
      {"to\0k"s, true, RaisePath::Fallback},  // not a C string
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::choose_raise_path(c.token, c.wayland_display), c.path) << c.token.value_or("(none)");
}

TEST(RaisePath, Records) {
  EXPECT_EQ(shell::raise_record(RaisePath::Token, true), "deep-link: pencere etkinleştirme jetonuyla öne getirildi");
  EXPECT_EQ(shell::raise_record(RaisePath::Fallback, true),
            "deep-link: jeton yok (wayland=true); gizle/göster + dikkat isteği");
  EXPECT_EQ(shell::raise_record(RaisePath::Fallback, false),
            "deep-link: jeton yok (wayland=false); gizle/göster + dikkat isteği");
}

TEST(RaiseJob, StepsByPathAndVisibility) {
  struct Case {
    const char* what;
    std::optional<std::string> token;
    bool wayland;
    std::optional<bool> visible;
    Ops ops;
    bool token_used;
  } cases[] = {
      {"token, hidden window", "tok", true, false, {"unminimize", "show", "focus", "focus", "toggle"}, true},
      {"token, visible window: no hide and show", "tok", true, true, {"unminimize", "focus", "focus", "toggle"}, true},
      {"no token, visible",
       std::nullopt,
       true,
       true,
       {"unminimize", "hide", "show", "attention", "focus", "toggle"},
       false},
      {"token on X11, visible",
       "tok",
       false,
       true,
       {"unminimize", "hide", "show", "attention", "focus", "toggle"},
       false},
      {"no token, hidden", std::nullopt, false, false, {"unminimize", "show", "attention", "focus", "toggle"}, false},
      {"visible query fails: counts as hidden",
       std::nullopt,
       false,
       std::nullopt,
       {"unminimize", "show", "attention", "focus", "toggle"},
       false},
  };
  for (const auto& c : cases) {
    testing::FakeWindow window;
    window.visible = c.visible;
    std::vector<std::string> used;
    // The callback notes each token handed over, so the X11 row can show that a token which exists
    // is still withheld on the fallback path.
    shell::RaiseDisplay display{c.wayland, [&](const std::string& t) { used.push_back(t); }};
    auto path = shell::raise_now(window, display, c.token);
    ASSERT_TRUE(path) << c.what;
    EXPECT_EQ(*path, c.token_used ? RaisePath::Token : RaisePath::Fallback) << c.what;
    EXPECT_EQ(window.ops, c.ops) << c.what;
    EXPECT_EQ(used, c.token_used ? std::vector<std::string>{*c.token} : std::vector<std::string>{}) << c.what;
  }
}

TEST(RaiseJob, NothingWithoutAWindow) {
  testing::FakeWindow window;
  window.present = false;
  // This token and display would select the token path, but the callback is null: the job has to
  // find the window missing before it hands anything over.
  EXPECT_EQ(shell::raise_now(window, {true, nullptr}, "tok"), std::nullopt);
  EXPECT_TRUE(window.ops.empty());
}

}  // namespace
}  // namespace ostrel
