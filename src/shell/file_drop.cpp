#include "shell/file_drop.h"

#include "shell/web_app.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace ostrel::shell {
namespace {

constexpr const char* kDragKey = "ostrel-dropped-files";

bool this_machine(const char* host) {
  if (!host || !*host) return true;
  return g_ascii_strcasecmp(host, "localhost") == 0 || g_ascii_strcasecmp(host, g_get_host_name()) == 0;
}

// The drag's own record, kept on the drag and gone with it: a later drag never finds an earlier one's.
DroppedFiles& drag_of(GdkDragContext* context) {
  auto* drag = static_cast<DroppedFiles*>(g_object_get_data(G_OBJECT(context), kDragKey));
  if (!drag) {
    // GTK knows the source widget only of a drag that started in this process.
    drag = new DroppedFiles(gtk_drag_get_source_widget(context) ? DragSource::ThisProgram : DragSource::OtherProgram);
    g_object_set_data_full(G_OBJECT(context), kDragKey, drag, [](gpointer p) { delete static_cast<DroppedFiles*>(p); });
  }
  return *drag;
}

// WebKit 2.50's own handling of these signals, which passes the drop on to the page, runs after the
// handlers connected here (one answering TRUE to "drag-drop" keeps the drop from the page), and WebKit
// asks for the data when the drag enters the view: the files are recorded before the page has the
// drop. Were the order otherwise, the page's next call would still come after this emission.
void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user) {
  if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
  const guchar* bytes = gtk_selection_data_get_data(data);
  gint length = gtk_selection_data_get_length(data);
  auto table = static_cast<WebApp*>(user)->try_state<ChosenFiles>();
  if (!table || !bytes || length < 0) return;
  drag_of(context).offered({reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)}, *table);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer user) {
  if (auto table = static_cast<WebApp*>(user)->try_state<ChosenFiles>()) drag_of(context).dropped(*table);
  return FALSE;  // WebKit's handler takes the drop
}

}  // namespace

std::vector<std::filesystem::path> local_files_of_uri_list(std::string_view list) {
  std::vector<std::filesystem::path> files;
  // g_uri_list_extract_uris skips comment lines and trims each line.
  std::string text(list);
  g_auto(GStrv) uris = g_uri_list_extract_uris(text.c_str());
  for (char** uri = uris; uri && *uri; ++uri) {
    g_autofree char* host = nullptr;
    // Decodes the escapes; fails for another scheme, a relative path or an escaped "/" or NUL.
    g_autofree char* name = g_filename_from_uri(*uri, &host, nullptr);
    if (!name || !this_machine(host) || !g_path_is_absolute(name)) continue;
    files.emplace_back(name);
  }
  return files;
}

std::vector<ChosenFile> DroppedFiles::offered(std::string_view uri_list, ChosenFiles& table) {
  offered_ = true;
  if (!recorded_) files_ = local_files_of_uri_list(uri_list);
  return record(table);
}

std::vector<ChosenFile> DroppedFiles::dropped(ChosenFiles& table) {
  if (!dropped_) table.drop_began();
  dropped_ = true;
  return record(table);
}

std::vector<ChosenFile> DroppedFiles::record(ChosenFiles& table) {
  // The page writes the list of a drag it starts itself: such a list names no file the user gave.
  if (recorded_ || !offered_ || !dropped_ || source_ == DragSource::ThisProgram) return {};
  recorded_ = true;
  // The table keeps regular files only: a dropped folder, or a path that is not there, is no entry.
  return table.dropped(files_);
}

void watch_drops(WebApp& app, WebKitWebView* view) {
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), &app);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &app);
}

}  // namespace ostrel::shell
