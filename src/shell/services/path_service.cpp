// path|*: path text operations and the user's base folders.

#include "shell/services/base_dirs.h"
#include "shell/services/page_services.h"
#include "shell/services/path_ops.h"
#include "shell/web_app.h"

#include <unistd.h>

#include <vector>

namespace ostrel::shell {
namespace {

std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

// Adds an operation on {path}.
void add_on_path(Services& s, const char* name, json (*op)(const std::string&)) {
  s.add(name, [op](ServiceRequest request, ServiceReply reply) {
    auto path = request.arg<std::string>("path");
    if (!path) return reply(std::unexpected(path.error()));
    reply(op(*path));
  });
}

}  // namespace

void install_path_service(WebApp& app) {
  auto& s = app.services();
  s.add("path|join", [](ServiceRequest request, ServiceReply reply) {
    auto parts = request.arg<std::vector<std::string>>("parts");
    if (!parts) return reply(std::unexpected(parts.error()));
    reply(json(paths::join(*parts)));
  });
  s.add("path|resolve", [](ServiceRequest request, ServiceReply reply) {
    auto parts = request.arg<std::vector<std::string>>("parts");
    if (!parts) return reply(std::unexpected(parts.error()));
    reply(json(paths::resolve(*parts, working_folder())));
  });
  s.add("path|basename", [](ServiceRequest request, ServiceReply reply) {
    auto path = request.arg<std::string>("path");
    if (!path) return reply(std::unexpected(path.error()));
    auto ext = request.opt<std::string>("ext");
    if (!ext) return reply(std::unexpected(ext.error()));
    reply(json(paths::basename(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt)));
  });
  add_on_path(s, "path|dirname", [](const std::string& p) -> json { return paths::dirname(p); });
  add_on_path(s, "path|extname", [](const std::string& p) -> json { return paths::extname(p); });
  add_on_path(s, "path|normalize", [](const std::string& p) -> json { return paths::normalize(p); });
  add_on_path(s, "path|is_absolute", [](const std::string& p) -> json { return paths::is_absolute(p); });
  s.add("path|base_dir", [&app](ServiceRequest request, ServiceReply reply) {
    auto dir = request.arg<std::string>("dir");
    if (!dir) return reply(std::unexpected(dir.error()));
    std::filesystem::path found;
    if (*dir == "home") found = base_dirs::home();
    else if (*dir == "download") found = base_dirs::download();
    else if (*dir == "document") found = base_dirs::document();
    else if (*dir == "desktop") found = base_dirs::desktop();
    else if (*dir == "appData") found = app.data_dir();
    else if (*dir == "appCache") found = app.cache_dir();
    else if (*dir == "temp") found = base_dirs::temp();
    else return reply(std::unexpected("unknown base folder: " + *dir));
    reply(json(found.string()));
  });
}

}  // namespace ostrel::shell
