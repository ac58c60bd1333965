// path|*: path text operations and the user's base folders.

#include "shell/services/base_dirs.h"
#include "shell/services/page_services.h"
#include "shell/services/path_ops.h"
#include "shell/web_app.h"

#include <vector>

namespace ostrel::shell {
namespace {

// The error_code overload does not throw. Where the folder cannot be told, for instance after it
// was deleted, "/" takes its place and resolve still has an absolute base.
std::string working_folder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

// An operation on {path}.
template <json (*Op)(const std::string&)>
ServiceResult on_path(ServiceRequest& r) {
  OSTREL_TRY(auto path, r.arg<std::string>("path"));
  return Op(path);
}

// These wrappers have the exact signature on_path takes as its template argument; the functions in
// paths take a string_view and return a string or a bool, so a pointer to them would not fit.
json dirname(const std::string& p) { return paths::dirname(p); }
json extname(const std::string& p) { return paths::extname(p); }
json normalize(const std::string& p) { return paths::normalize(p); }
json is_absolute(const std::string& p) { return paths::is_absolute(p); }

ServiceResult join(ServiceRequest& r) {
  OSTREL_TRY(auto parts, r.arg<std::vector<std::string>>("parts"));
  return json(paths::join(parts));
}

ServiceResult resolve(ServiceRequest& r) {
  OSTREL_TRY(auto parts, r.arg<std::vector<std::string>>("parts"));
  // The folder is read anew at each call, so the answer follows a change of the process's working
  // folder.
  return json(paths::resolve(parts, working_folder()));
}

ServiceResult basename(ServiceRequest& r) {
  OSTREL_TRY(auto path, r.arg<std::string>("path"));
  OSTREL_TRY(auto ext, r.opt<std::string>("ext"));
  // The view points into ext, which outlives the call, and the result is a string of its own.
  // Without an ext the name comes back whole.
  return json(paths::basename(path, ext ? std::optional<std::string_view>(*ext) : std::nullopt));
}

ServiceResult base_dir(ServiceRequest& r) {
  OSTREL_TRY(auto dir, r.arg<std::string>("dir"));
  std::filesystem::path found;
  // Names match exactly, case included: "appdata" ends in the error. appData and appCache are the
  // app's own folders; the others come from base_dirs.
  if (dir == "home") found = base_dirs::home();
  else if (dir == "download") found = base_dirs::download();
  else if (dir == "document") found = base_dirs::document();
  else if (dir == "desktop") found = base_dirs::desktop();
  else if (dir == "appData") found = r.app->data_dir();
  else if (dir == "appCache") found = r.app->cache_dir();
  else if (dir == "temp") found = base_dirs::temp();
  else return std::unexpected("unknown base folder: " + dir);
  return json(found.string());
}

// The last column names the arguments the handler reads, with "?" for one it fetches through opt;
// change it together with the handler.
constexpr ServiceRow kPathRows[] = {
    {"path|join", Access::Granted, join, "parts"},
    {"path|resolve", Access::Granted, resolve, "parts"},
    {"path|basename", Access::Granted, basename, "path ext?"},
    {"path|dirname", Access::Granted, on_path<dirname>, "path"},
    {"path|extname", Access::Granted, on_path<extname>, "path"},
    {"path|normalize", Access::Granted, on_path<normalize>, "path"},
    {"path|is_absolute", Access::Granted, on_path<is_absolute>, "path"},
    {"path|base_dir", Access::Granted, base_dir, "dir"},
};

}  // namespace

// The table has static storage duration, so the span stays valid after the return.
std::span<const ServiceRow> path_rows() { return kPathRows; }

}  // namespace ostrel::shell
