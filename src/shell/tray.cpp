#include "shell/tray.h"

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/runtime.h"
#include "shell/web_app.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace ostrel::shell::tray {

void on_menu(std::string_view id, App& app) {
  if (id == "show") app.show_main();
  else if (id == "quit") app.request_exit(0);
}

void on_icon(const IconEvent& event, MainWindow& window) {
  if (event.kind != IconEventKind::Click || event.button != MouseButton::Left || event.state != ButtonState::Up) return;
  if (!window.exists()) return;
  auto visible = window.is_visible();
  if (!visible || !*visible) {
    window.show_main();
    return;
  }
  auto focused = window.is_focused();
  if (focused && *focused) window.hide();
  else window.show_main();
}

void activate(MainWindow& window) { on_icon({IconEventKind::Click, MouseButton::Left, ButtonState::Up}, window); }

namespace {

constexpr const char* kIconResource = "/ostrel/icons/zemlor-ostrel.png";
constexpr const char* kIconName = "zemlor-ostrel";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPathPrefix = "/org/ayatana/NotificationItem/";

// The few entry points of libayatana-appindicator3 (or libappindicator3, which has the same ones).
struct IndicatorLibrary {
  using New = void* (*)(const char* id, const char* icon_name, int category);
  using SetStatus = void (*)(void*, int);
  using SetMenu = void (*)(void*, GtkMenu*);
  using SetText = void (*)(void*, const char*);

  void* handle = nullptr;
  New create = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetText set_title = nullptr;
  SetText set_icon_theme_path = nullptr;

  static std::unique_ptr<IndicatorLibrary> load() {
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (!handle) continue;
      auto lib = std::make_unique<IndicatorLibrary>();
      lib->handle = handle;
      lib->create = reinterpret_cast<New>(::dlsym(handle, "app_indicator_new"));
      lib->set_status = reinterpret_cast<SetStatus>(::dlsym(handle, "app_indicator_set_status"));
      lib->set_menu = reinterpret_cast<SetMenu>(::dlsym(handle, "app_indicator_set_menu"));
      lib->set_title = reinterpret_cast<SetText>(::dlsym(handle, "app_indicator_set_title"));
      lib->set_icon_theme_path = reinterpret_cast<SetText>(::dlsym(handle, "app_indicator_set_icon_theme_path"));
      if (lib->create && lib->set_status && lib->set_menu) return lib;
      ::dlclose(handle);
    }
    return nullptr;
  }
};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// The tray of this process; lives until the process ends.
struct Tray {
  WebApp& app;
  std::unique_ptr<IndicatorLibrary> library{};
  GObjectOwner<GtkWidget> menu{};  // sunk: the tray holds the menu for the program's life
  void* indicator = nullptr;       // the indicator library's object, never freed while the program runs
  GObjectOwner<GDBusConnection> bus{};
  guint filter = 0;
};

void on_menu_item(GtkMenuItem* item, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "ostrel-id"));
  on_menu(id ? id : "", tray->app);
}

void add_item(Tray& tray, const char* id, std::string_view label) {
  GtkWidget* item = gtk_menu_item_new_with_label(std::string(label).c_str());
  g_object_set_data_full(G_OBJECT(item), "ostrel-id", g_strdup(id), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), &tray);
  gtk_menu_shell_append(GTK_MENU_SHELL(tray.menu.get()), item);
}

// The indicator library answers a host's Activate (its left click) with nothing; the call is taken here,
// before the library's object sees it, and handed to the icon handler. Runs on GDBus's worker thread.
GDBusMessage* filter_activate(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  if (g_strcmp0(interface, kItemInterface) != 0 || g_strcmp0(member, "Activate") != 0 || !path ||
      !g_str_has_prefix(path, kItemPathPrefix))
    return message;
  g_autoptr(GDBusMessage) reply = g_dbus_message_new_method_reply(message);
  g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  auto* tray = static_cast<Tray*>(data);
  runtime::post_to_main([tray] {
    GtkMainWindow window(tray->app);
    activate(window);
  });
  // A filter that keeps a message from going further owns it and releases it.
  g_object_unref(message);
  return nullptr;
}

}  // namespace

std::string write_icon(const std::filesystem::path& cache, std::string_view png) {
  auto folder = cache / "tray";
  if (files::make_folders(folder, files::FolderMode::Private)) return {};
  auto file = folder / (std::string(kIconName) + ".png");
  if (!files::write_file_atomically(file, png, static_cast<std::filesystem::perms>(0644))) return {};
  return folder.string();
}

std::string setup_tray(WebApp& app) {
  static std::unique_ptr<Tray> tray;
  if (tray) return {};
  tray.reset(new Tray{app, nullptr});
  tray->menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  add_item(*tray, "show", kShowLabel);
  add_item(*tray, "quit", kQuitLabel);
  gtk_widget_show_all(tray->menu.get());

  tray->library = IndicatorLibrary::load();
  if (!tray->library) return {};  // no tray library: the program runs without a tray

  // Take the host's Activate before the indicator exports its item on the same (shared) connection.
  tray->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (tray->bus) tray->filter = g_dbus_connection_add_filter(tray->bus.get(), filter_activate, tray.get(), nullptr);

  // The default window icon, out of the program's resources.
  std::string folder;
  if (g_autoptr(GBytes) icon = g_resources_lookup_data(kIconResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)) {
    gsize size = 0;
    const char* png = static_cast<const char*>(g_bytes_get_data(icon, &size));
    folder = write_icon(app.cache_dir(), std::string_view(png, size));
  }
  tray->indicator = tray->library->create("main", folder.empty() ? "" : kIconName, kCategoryApplicationStatus);
  if (!tray->indicator) return {};
  if (!folder.empty() && tray->library->set_icon_theme_path)
    tray->library->set_icon_theme_path(tray->indicator, folder.c_str());
  // The library has no tooltip of its own; hosts show the title in its place.
  if (tray->library->set_title) tray->library->set_title(tray->indicator, std::string(kTooltip).c_str());
  tray->library->set_menu(tray->indicator, GTK_MENU(tray->menu.get()));
  tray->library->set_status(tray->indicator, kStatusActive);
  return {};
}

}  // namespace ostrel::shell::tray
