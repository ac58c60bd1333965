#pragma once
// A window `main` for tests: answers the queries from its fields (empty = the query fails) and records
// every operation in order.

#include "shell/main_window.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

class FakeWindow final : public shell::MainWindow {
 public:
  bool present = true;
  std::optional<bool> visible = true;
  std::optional<bool> focused = false;
  std::vector<std::string> ops;

  bool exists() const override { return present; }
  std::optional<bool> is_visible() const override { return visible; }
  std::optional<bool> is_focused() const override { return focused; }
  void show() override { ops.push_back("show"); }
  void hide() override { ops.push_back("hide"); }
  void unminimize() override { ops.push_back("unminimize"); }
  void focus() override { ops.push_back("focus"); }
  void request_attention() override { ops.push_back("attention"); }
  void show_main() override { ops.push_back("show_main"); }
  void start_decoration_toggle() override { ops.push_back("toggle"); }
};

}  // namespace ostrel::testing
