#include "shell/file_chooser.h"

#include "base/chosen_files.h"
#include "platform/json_read.h"
#include "shell/web_app.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace ostrel::shell {
namespace {

struct Asked {
  WebApp* app;
  WebKitFileChooserRequest* request;  // a reference of its own, answered exactly once
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
  g_autoptr(GtkNativeDialog) dialog = native;
  g_autoptr(WebKitFileChooserRequest) request = asked->request;
  if (response != GTK_RESPONSE_ACCEPT) {
    webkit_file_chooser_request_cancel(request);
    return;
  }
  std::unique_ptr<GSList, void (*)(GSList*)> names(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native)),
                                                   [](GSList* l) { g_slist_free_full(l, g_free); });
  std::vector<std::filesystem::path> paths;
  std::vector<const char*> argv;
  for (GSList* l = names.get(); l; l = l->next) {
    paths.emplace_back(static_cast<const char*>(l->data));
    argv.push_back(static_cast<const char*>(l->data));
  }
  if (argv.empty()) {
    webkit_file_chooser_request_cancel(request);
    return;
  }
  argv.push_back(nullptr);
  // Recorded before the page has the files, so that an upload it starts at once finds them.
  if (auto table = asked->app->try_state<ChosenFiles>()) table->chose(paths);
  webkit_file_chooser_request_select_files(request, argv.data());
}

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* app = static_cast<WebApp*>(data);
  g_autoptr(GtkFileChooserNative) dialog =
      gtk_file_chooser_native_new(nullptr, app->main_window(), GTK_FILE_CHOOSER_ACTION_OPEN, "Aç", nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, webkit_file_chooser_request_get_select_multiple(request));
  // The input's accept list, as WebKit's own chooser applies it.
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_set_filter(chooser, filter);
  auto* asked = new Asked{app, WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request))};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), asked);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // The response handler owns the dialog from here on.
  g_steal_pointer(&dialog);
  return TRUE;
}

}  // namespace

void watch_file_chooser(WebApp& app, WebKitWebView* view) {
  // The window fills the table, so it is there from the window's start (a later registration keeps it).
  app.manage(std::make_shared<ChosenFiles>());
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), &app);
  // A window driven by WebDriver never shows the chooser: WebDriver hands the page its files itself.
  // With the test switch, and only then, ZEMLOR_TEST_CHOSEN_FILES (a JSON list of paths) stands for
  // the files the user picked in the chooser, so that end-to-end tests and benchmarks take the road
  // of a chosen file.
  const char* env = std::getenv("ZEMLOR_TEST_CHOSEN_FILES");
  auto table = app.try_state<ChosenFiles>();
  if (!app.options().automation || !env || !table) return;
  auto list = json_read::parse_ordered(env);
  if (!list || !list->is_array()) return;
  std::vector<std::filesystem::path> paths;
  for (const auto& p : *list)
    if (p.is_string()) paths.emplace_back(p.get<std::string>());
  table->chose(paths);
}

}  // namespace ostrel::shell
