// The start-up limit: the least a WebKitGTK program does to show a page, as the yardstick for the
// program's own start-up (bench/startup/run.mjs measures both the same way). One window of the
// program's size, one web view, one page given on the command line; with --automation it lets
// WebKitWebDriver drive that view, as the program does.
//
// Usage: bench_startup_limit [--automation] <uri>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView* on_create_view(WebKitAutomationSession* session, gpointer view) {
  (void)session;
  return WEBKIT_WEB_VIEW(view);
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer view) {
  (void)context;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "StartupLimit");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), view);
}

static void on_close(WebKitWebView* view, gpointer data) {
  (void)view;
  (void)data;
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gboolean automation = FALSE;
  const char* uri = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--automation") == 0)
      automation = TRUE;
    else
      uri = argv[i];
  }
  if (!uri) {
    g_printerr("usage: %s [--automation] <uri>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "is-controlled-by-automation", automation, NULL));
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  }
  g_signal_connect(view, "close", G_CALLBACK(on_close), NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Startup limit");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  webkit_web_view_load_uri(view, uri);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
