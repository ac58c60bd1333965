/*
 * Carries out the window operations with GTK calls on the window the app reports. The window is
 * looked up again for each GTK operation through one helper, so once it is gone queries give an
 * empty value and actions do nothing. The full raise sequence and the decoration toggle are passed
 * on to the app.
 */
#include "shell/main_window.h"

#include "shell/web_app.h"

#include <gtk/gtk.h>

namespace ostrel::shell {
namespace {

GtkWindow* window_of(const WebApp& app) {
  GtkWindow* w = app.main_window();
  return w && GTK_IS_WINDOW(w) ? w : nullptr;
}

gboolean clear_urgency(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  // FALSE lets the focus event go on to GTK's other handlers; TRUE would stop it here.
  return FALSE;
}

}  // namespace

bool GtkMainWindow::exists() const { return window_of(app_) != nullptr; }

std::optional<bool> GtkMainWindow::is_visible() const {
  GtkWindow* w = window_of(app_);
  if (!w) return std::nullopt;
  return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE;
}

std::optional<bool> GtkMainWindow::is_focused() const {
  GtkWindow* w = window_of(app_);
  if (!w) return std::nullopt;
  return gtk_window_is_active(w) != FALSE;
}

void GtkMainWindow::show() {
  if (GtkWindow* w = window_of(app_)) gtk_widget_show(GTK_WIDGET(w));
}

void GtkMainWindow::hide() {
  if (GtkWindow* w = window_of(app_)) gtk_widget_hide(GTK_WIDGET(w));
}

void GtkMainWindow::unminimize() {
  if (GtkWindow* w = window_of(app_)) gtk_window_deiconify(w);
}

void GtkMainWindow::focus() {
  if (GtkWindow* w = window_of(app_)) gtk_window_present(w);
}

void GtkMainWindow::request_attention() {
  GtkWindow* w = window_of(app_);
  if (!w) return;
  // The hint stays until the user comes to the window; then it is taken back so the taskbar stops asking.
  if (!g_object_get_data(G_OBJECT(w), "ostrel-urgency-clear")) {
    // The mark set below keeps repeated requests from connecting the handler again. It is stored
    // on the window, so a newly created window gets a handler of its own.
    g_signal_connect(w, "focus-in-event", G_CALLBACK(clear_urgency), nullptr);
    g_object_set_data(G_OBJECT(w), "ostrel-urgency-clear", GINT_TO_POINTER(1));
  }
  gtk_window_set_urgency_hint(w, TRUE);
}

void GtkMainWindow::show_main() { app_.show_main(); }

void GtkMainWindow::start_decoration_toggle() { app_.start_decoration_toggle(); }

}  // namespace ostrel::shell
