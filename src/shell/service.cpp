#include "shell/service.h"

#include <fmt/format.h>



namespace ostrel::shell {
namespace {

// The operations that the page of the main window may call. Anything else is refused, so that a new
// operation is reachable only once it is listed here.
constexpr std::string_view kGranted[] = {
    // application information
    "app|name", "app|version", "app|identifier", "app|settings",
    // window queries and operations (closing or destroying the window is not granted)
    "window|is_visible", "window|is_focused", "window|is_minimized", "window|is_fullscreen",
    "window|is_maximized", "window|show", "window|hide", "window|set_focus", "window|unminimize",
    "window|toggle_maximize", "window|set_fullscreen", "window|title", "window|scale_factor",
    // paths
    "path|join", "path|basename", "path|dirname", "path|extname", "path|normalize", "path|resolve",
    "path|is_absolute", "path|base_dir",
    // key-value store
    "store|load", "store|get", "store|set", "store|has", "store|delete", "store|clear", "store|reset",
    "store|keys", "store|values", "store|entries", "store|length", "store|reload", "store|save",
    // file dialogs
    "dialog|open", "dialog|save", "dialog|message",
    // opener
    "opener|open_url", "opener|open_path",
    // desktop notifications
    "notification|is_permission_granted", "notification|request_permission", "notification|notify",
    // scoped file access
    "fs|exists", "fs|stat", "fs|open", "fs|write", "fs|close", "fs|read_file", "fs|read_text_file",
    "fs|write_file", "fs|write_text_file", "fs|mkdir", "fs|remove", "fs|rename",
    // HTTP from the page
    "http|fetch", "http|fetch_read_body", "http|fetch_cancel", "http|fetch_send",
    // process control
    "process|exit", "process|restart",
    // self-update
    "updater|check", "updater|download", "updater|install", "updater|download_and_install",
    // deep links
    "deep_link|get_current",
    // events between page and native side
    "event|emit", "event|emit_to", "event|listen", "event|unlisten",
    // web view
    "webview|toggle_devtools",
    // tray
    "tray|set_tooltip", "tray|set_visible",
    // images and resources
    "image|size", "resources|close",
    // menus
    "menu|popup", "menu|set_enabled", "menu|set_text",
};

}  // namespace

void Services::add(std::string name, ServiceHandler handler) { handlers_[std::move(name)] = std::move(handler); }

bool Services::is_service_name(std::string_view name) { return name.find('|') != std::string_view::npos; }

bool granted(std::string_view name) {
  for (auto g : kGranted)
    if (g == name) return true;
  return false;
}

std::string not_allowed(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

void Services::handle(ServiceRequest request, ServiceReply reply) const {
  if (!granted(request.name)) {
    reply(std::unexpected(not_allowed(request.name)));
    return;
  }
  auto it = handlers_.find(request.name);
  if (it == handlers_.end()) {
    reply(std::unexpected(command_not_found(request.name)));
    return;
  }
  try {
    it->second(std::move(request), reply);
  } catch (const std::exception& e) {
    reply(std::unexpected(std::string(e.what())));
  }
}

}  // namespace ostrel::shell
