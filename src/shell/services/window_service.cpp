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

// Adds an operation that needs the window; without one (never in a normal run) it answers an error.
void add(Services& s, WebApp& app, const char* name, json (*op)(GtkWindow*, const ServiceRequest&)) {
  s.add(name, [&app, op](ServiceRequest request, ServiceReply reply) {
    GtkWindow* window = app.main_window();
    if (!window) {
      reply(std::unexpected(std::string("window not found")));
      return;
    }
    reply(op(window, request));
  });
}

}  // namespace

void install_window_service(WebApp& app) {
  auto& s = app.services();
  add(s, app, "window|is_visible", [](GtkWindow* w, const ServiceRequest&) -> json {
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)));
  });
  add(s, app, "window|is_focused", [](GtkWindow* w, const ServiceRequest&) -> json {
    return static_cast<bool>(gtk_window_is_active(w));
  });
  add(s, app, "window|is_minimized", [](GtkWindow* w, const ServiceRequest&) -> json {
    return (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
  add(s, app, "window|is_maximized", [](GtkWindow* w, const ServiceRequest&) -> json {
    return static_cast<bool>(gtk_window_is_maximized(w));
  });
  add(s, app, "window|is_fullscreen", [](GtkWindow* w, const ServiceRequest&) -> json {
    return (state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
  add(s, app, "window|title", [](GtkWindow* w, const ServiceRequest&) -> json {
    const char* title = gtk_window_get_title(w);
    return std::string(title ? title : "");
  });
  add(s, app, "window|scale_factor", [](GtkWindow* w, const ServiceRequest&) -> json {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  });
  add(s, app, "window|show", [](GtkWindow* w, const ServiceRequest&) -> json {
    gtk_widget_show(GTK_WIDGET(w));
    return nullptr;
  });
  add(s, app, "window|hide", [](GtkWindow* w, const ServiceRequest&) -> json {
    gtk_widget_hide(GTK_WIDGET(w));
    return nullptr;
  });
  add(s, app, "window|set_focus", [](GtkWindow* w, const ServiceRequest&) -> json {
    gtk_window_present(w);
    return nullptr;
  });
  add(s, app, "window|unminimize", [](GtkWindow* w, const ServiceRequest&) -> json {
    gtk_window_deiconify(w);
    return nullptr;
  });
  add(s, app, "window|toggle_maximize", [](GtkWindow* w, const ServiceRequest&) -> json {
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
    return nullptr;
  });
  s.add("window|set_fullscreen", [&app](ServiceRequest request, ServiceReply reply) {
    auto on = request.arg<bool>("fullscreen");
    if (!on) return reply(std::unexpected(on.error()));
    GtkWindow* window = app.main_window();
    if (!window) return reply(std::unexpected(std::string("window not found")));
    if (*on) gtk_window_fullscreen(window);
    else gtk_window_unfullscreen(window);
    reply(json(nullptr));
  });
}

}  // namespace ostrel::shell
