/*
 * Brings the main window to the front after a later launch. The job is posted to the main thread,
 * where it takes the activation token, describes the display and lets raise_now choose between
 * presenting with the token and the fallback. The choice and the sequence of steps work only on
 * the window interface and the display description.
 */
#include "shell/raise.h"

#include "platform/runtime.h"
#include "platform/text.h"
#include "shell/activation_token.h"
#include "shell/web_app.h"

#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>

namespace ostrel::shell {

RaisePath choose_raise_path(const std::optional<std::string>& token, bool wayland_display) {
  // The token is later passed on as a C string, which would end at a NUL byte. A token "abc" gives
  // Token on a Wayland display and Fallback on X11.
  if (!token || token->empty() || token->find('\0') != std::string::npos || !wayland_display)
    return RaisePath::Fallback;
  return RaisePath::Token;
}

std::string raise_record(RaisePath path, bool wayland_session) {
  if (path == RaisePath::Token) return "deep-link: pencere etkinleştirme jetonuyla öne getirildi";
  return fmt::format("deep-link: jeton yok (wayland={}); gizle/göster + dikkat isteği", wayland_session);
}

bool wayland_session_from_env() {
  const char* value = std::getenv("WAYLAND_DISPLAY");
  return value && text::is_utf8(value);
}

std::optional<RaisePath> raise_now(MainWindow& window, const RaiseDisplay& display, std::optional<std::string> token) {
  if (!window.exists()) return std::nullopt;
  // Read before any step changes the window. An unknown state counts as hidden, so the window is
  // shown without being hidden first.
  bool visible = window.is_visible().value_or(false);
  window.unminimize();
  RaisePath path = choose_raise_path(token, display.wayland);
  if (path == RaisePath::Token) {
    if (display.use_token) display.use_token(*token);
    if (!visible) window.show();
    window.focus();
  } else {
    // Showing a window that is already visible does nothing in GTK, so it is hidden first.
    if (visible) window.hide();
    window.show();
    window.request_attention();
  }
  // The program installs no log backend: the record of the path taken reaches no output.
  (void)raise_record(path, wayland_session_from_env());
  window.focus();
  window.start_decoration_toggle();
  return path;
}

void raise_main_from_link(WebApp& app) {
  // The job runs after this function has returned, so the app must outlive it.
  runtime::post_to_main([&app] {
    // The token is taken whatever happens next, so that a later raise never uses a stale one.
    auto token = activation::take(activation::token_path());
    RaiseDisplay display;
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* gdk = gdk_display_get_default();
    display.wayland = gdk && GDK_IS_WAYLAND_DISPLAY(gdk);
    // Set for other displays too, but raise_now calls it only on the token path, where gdk is
    // known to be a Wayland display.
    display.use_token = [gdk](const std::string& t) {
      gdk_wayland_display_set_startup_notification_id(gdk, t.c_str());
    };
#endif
    GtkMainWindow window(app);
    raise_now(window, display, std::move(token));
  });
}

}  // namespace ostrel::shell
