// window|*: queries and operations on the main window. Closing or destroying it is not granted to the
// page; hiding and showing are.

#include "shell/services/page_services.h"
#include "shell/web_app.h"

#include <gtk/gtk.h>

namespace ostrel::shell {
namespace {

GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// The main window; without one (never in a normal run) the operation answers an error.
std::expected<GtkWindow*, std::string> main_window_of(const ServiceRequest& r) {
  GtkWindow* window = r.app ? r.app->main_window() : nullptr;
  if (!window) return std::unexpected(std::string("window not found"));
  return window;
}

// An operation on the window without arguments.
template <json (*Op)(GtkWindow*)>
ServiceResult on_window(ServiceRequest& r) {
  OSTREL_TRY(GtkWindow * w, main_window_of(r));
  return Op(w);
}

json is_visible(GtkWindow* w) { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))); }
json is_focused(GtkWindow* w) { return static_cast<bool>(gtk_window_is_active(w)); }
json is_minimized(GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }
json is_maximized(GtkWindow* w) { return static_cast<bool>(gtk_window_is_maximized(w)); }
json is_fullscreen(GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
json title(GtkWindow* w) {
  const char* t = gtk_window_get_title(w);
  return std::string(t ? t : "");
}
json scale_factor(GtkWindow* w) { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))); }
json show(GtkWindow* w) {
  gtk_widget_show(GTK_WIDGET(w));
  return nullptr;
}
json hide(GtkWindow* w) {
  gtk_widget_hide(GTK_WIDGET(w));
  return nullptr;
}
json set_focus(GtkWindow* w) {
  gtk_window_present(w);
  return nullptr;
}
json unminimize(GtkWindow* w) {
  gtk_window_deiconify(w);
  return nullptr;
}
json toggle_maximize(GtkWindow* w) {
  if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
  else gtk_window_maximize(w);
  return nullptr;
}

ServiceResult set_fullscreen(ServiceRequest& r) {
  OSTREL_TRY(bool on, r.arg<bool>("fullscreen"));
  OSTREL_TRY(GtkWindow * w, main_window_of(r));
  if (on) gtk_window_fullscreen(w);
  else gtk_window_unfullscreen(w);
  return json(nullptr);
}

constexpr ServiceRow kWindowRows[] = {
    {"window|is_visible", Access::Granted, on_window<is_visible>, ""},
    {"window|is_focused", Access::Granted, on_window<is_focused>, ""},
    {"window|is_minimized", Access::Granted, on_window<is_minimized>, ""},
    {"window|is_maximized", Access::Granted, on_window<is_maximized>, ""},
    {"window|is_fullscreen", Access::Granted, on_window<is_fullscreen>, ""},
    {"window|title", Access::Granted, on_window<title>, ""},
    {"window|scale_factor", Access::Granted, on_window<scale_factor>, ""},
    {"window|show", Access::Granted, on_window<show>, ""},
    {"window|hide", Access::Granted, on_window<hide>, ""},
    {"window|set_focus", Access::Granted, on_window<set_focus>, ""},
    {"window|unminimize", Access::Granted, on_window<unminimize>, ""},
    {"window|toggle_maximize", Access::Granted, on_window<toggle_maximize>, ""},
    {"window|set_fullscreen", Access::Granted, set_fullscreen, "fullscreen"},
    // The page never closes its own window: the close button decides (to the tray or the end).
    {"window|close", Access::Refused, nullptr, ""},
    {"window|destroy", Access::Refused, nullptr, ""},
};

}  // namespace

std::span<const ServiceRow> window_rows() { return kWindowRows; }

}  // namespace ostrel::shell
