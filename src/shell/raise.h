#pragma once
// Bringing the window to the front for a hand-over from a later launch, with the desktop's
// window-activation token where the display can use one.

#include "shell/main_window.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::shell {

enum class RaisePath {
  Token,     // present the window with the activation token (Wayland)
  Fallback,  // hide if visible, show, ask for attention
};

// The token path needs a usable token (no NUL byte inside) and a display that really speaks Wayland: an
// X11 display inside a Wayland session would take the token and still not raise the window.
RaisePath choose_raise_path(const std::optional<std::string>& token, bool wayland_display);

// The log record of the path taken.
std::string raise_record(RaisePath path, bool wayland_session);

// WAYLAND_DISPLAY is set to text (an empty value counts as set).
bool wayland_session_from_env();

// What the raise job needs from the display: whether it is a Wayland display, and handing it the token
// as the startup-notification id before the window is presented. A seam for tests.
struct RaiseDisplay {
  bool wayland = false;
  std::function<void(const std::string& token)> use_token;
};

// The raise job itself, on the main thread: takes the token (read, trimmed, file deleted), then raises the
// window by the token path or the fallback, then focus and the decoration toggle. Returns the path taken;
// empty when there is no window.
std::optional<RaisePath> raise_now(MainWindow& window, const RaiseDisplay& display, std::optional<std::string> token);

// Posts the raise job to the GUI loop; returns at once. Any thread.
void raise_main_from_link(WebApp& app);

}  // namespace ostrel::shell
