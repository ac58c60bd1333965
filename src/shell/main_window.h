#pragma once
// The operations on the window `main` that its lifecycle (close, tray, raise) is made of, behind an
// interface so that the decisions can be tested without a display. Every operation may fail, for example
// while the window is being destroyed: a failed query gives no value, a failed operation is ignored.
// Main thread only.

#include <optional>

namespace ostrel::shell {

class WebApp;

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // Whether the window `main` exists at all.
  virtual bool exists() const = 0;
  virtual std::optional<bool> is_visible() const = 0;
  virtual std::optional<bool> is_focused() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  // Asks the desktop for the user's attention at the critical level (the urgency hint).
  virtual void request_attention() = 0;
  // Show, unminimize, focus, then the decoration toggle that nobody waits for.
  virtual void show_main() = 0;
  virtual void start_decoration_toggle() = 0;
};

// The window of the running shell.
class GtkMainWindow final : public MainWindow {
 public:
  explicit GtkMainWindow(WebApp& app) : app_(app) {}
  bool exists() const override;
  std::optional<bool> is_visible() const override;
  std::optional<bool> is_focused() const override;
  void show() override;
  void hide() override;
  void unminimize() override;
  void focus() override;
  void request_attention() override;
  void show_main() override;
  void start_decoration_toggle() override;

 private:
  WebApp& app_;
};

}  // namespace ostrel::shell
