// opener|*: hands URLs and files to the desktop's default handlers, within the opener's scope, and
// installs the link interception that sends the page's outward links here.

#include "shell/services/base_dirs.h"
#include "shell/services/link_interception.h"
#include "shell/services/page_services.h"
#include "shell/services/scope.h"
#include "shell/web_app.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>

namespace ostrel::shell {
namespace {

// The launch ends after this function has returned, so the reply moves to the heap and travels as
// the callback's data pointer. GLib runs the callback from the main context that was the thread's
// default at the call, so that context must keep running for the page to get its answer.
void launch_uri(const std::string& uri, ServiceReply reply) {
  auto* held = new ServiceReply(std::move(reply));
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Takes ownership back, so the reply is freed on both the success and the error path.
        std::unique_ptr<ServiceReply> reply(static_cast<ServiceReply*>(data));
        g_autoptr(GError) error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          (*reply)(json(nullptr));
          return;
        }
        (*reply)(std::unexpected(std::string(error ? error->message : "could not open")));
      },
      held);
}

// A refused URL is answered by the return value, before answer_later is called; past that point
// the answer comes from launch_uri's callback.
ServiceResult open_url(ServiceRequest& r) {
  OSTREL_TRY(auto url, r.arg<std::string>("url"));
  if (!scope::opener_url_allowed(url)) return std::unexpected(fmt::format("Not allowed to open url {}", url));
  launch_uri(url, r.answer_later());
  return kLater;
}

// The URI is built from the path that the containment check returned, not from the page's text.
// g_file_get_uri also escapes it, so a space becomes %20.
ServiceResult open_path(ServiceRequest& r) {
  OSTREL_TRY(auto path, r.arg<std::string>("path"));
  const std::filesystem::path roots[] = {base_dirs::home(), base_dirs::download()};
  auto inside = scope::contained(path, roots);
  if (!inside) return std::unexpected(fmt::format("Not allowed to open path {}", path));
  g_autoptr(GFile) file = g_file_new_for_path(inside->c_str());
  g_autofree char* uri = g_file_get_uri(file);
  launch_uri(uri, r.answer_later());
  return kLater;
}

// The script from link_interception_script calls "opener|open_url" by this exact name, so both
// must change together.
constexpr ServiceRow kOpenerRows[] = {
    {"opener|open_url", Access::Granted, open_url, "url"},
    {"opener|open_path", Access::Granted, open_path, "path"},
};

}  // namespace

std::span<const ServiceRow> opener_rows() { return kOpenerRows; }

void prepare_opener_service(WebApp& app) { app.add_user_script(link_interception_script()); }

}  // namespace ostrel::shell
