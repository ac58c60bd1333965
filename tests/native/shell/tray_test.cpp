/*
 * Checks how tray clicks and menu entries turn into window and application actions. Icon events go
 * through on_icon, which acts on one kind of event, while activate chooses between showing and
 * hiding from the window's state. Both are run against a FakeWindow that records its operations,
 * and on_menu against a TestApp that counts shows and collects exit codes.
 */
#include "fake_window.h"
#include "shell/tray.h"
#include "test_app.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using shell::tray::ButtonState;
using shell::tray::IconEvent;
using shell::tray::IconEventKind;
using shell::tray::MouseButton;
using testing::FakeWindow;
using Ops = std::vector<std::string>;

// A host's Activate is the left click: the decision table on the window's state, queries that fail included.
TEST(TrayIcon, ActivateDecidesByTheWindowState) {
  // An empty optional stands for a query that failed. Hiding needs both answers to be a definite
  // true, so a failed query leads to show_main and a click cannot hide a window whose state is
  // unknown.
  struct Case {
    const char* what;
    bool present;
    std::optional<bool> visible, focused;
    Ops ops;
  } cases[] = {
      {"hidden", true, false, false, {"show_main"}},
      {"visible behind another window", true, true, false, {"show_main"}},
      {"visible and focused", true, true, true, {"hide"}},
      {"visible query fails", true, std::nullopt, true, {"show_main"}},
      {"focused query fails", true, true, std::nullopt, {"show_main"}},
      {"no window", false, true, true, {}},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    window.present = c.present;
    window.visible = c.visible;
    window.focused = c.focused;
    shell::tray::activate(window);
    EXPECT_EQ(window.ops, c.ops) << c.what;
  }
}

TEST(TrayIcon, OnlyTheReleaseOfALeftClickActs) {
  struct Case {
    IconEvent event;
    bool acts;
  } cases[] = {
      {{IconEventKind::Click, MouseButton::Left, ButtonState::Up}, true},
      {{IconEventKind::Click, MouseButton::Left, ButtonState::Down}, false},
      {{IconEventKind::Click, MouseButton::Right, ButtonState::Up}, false},
      {{IconEventKind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {{IconEventKind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {{IconEventKind::Enter, MouseButton::None, ButtonState::Up}, false},
      {{IconEventKind::Move, MouseButton::None, ButtonState::Up}, false},
      {{IconEventKind::Leave, MouseButton::None, ButtonState::Up}, false},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    // With a hidden window an accepted click gives show_main, so an empty list means the event was
    // ignored.
    window.visible = false;
    shell::tray::on_icon(c.event, window);
    EXPECT_EQ(window.ops, c.acts ? Ops{"show_main"} : Ops{})
        << static_cast<int>(c.event.kind) << "/" << static_cast<int>(c.event.button) << "/"
        << static_cast<int>(c.event.state);
  }
}

TEST(TrayMenu, ShowBringsTheWindowBackAndQuitEndsWithZero) {
  testing::TestApp app;
  shell::tray::on_menu("show", app);
  EXPECT_EQ(app.shows, 1);
  EXPECT_TRUE(app.exit_codes.empty());

  shell::tray::on_menu("quit", app);
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});

  // Ids must match exactly, including case and trailing space. The totals below stay as the two
  // calls above left them.
  for (const char* other : {"", "Show", "exit", "show "}) shell::tray::on_menu(other, app);
  EXPECT_EQ(app.shows, 1);
  EXPECT_EQ(app.exit_codes.size(), 1u);
}

}  // namespace
}  // namespace ostrel
