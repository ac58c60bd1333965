#pragma once
// The embedded web UI: files compiled into the program, looked up by their path.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::assets {

// The path of the embedded file that answers a request for `path` ("/", "/about", "/assets/x.js"):
// the path itself, else path + ".html", else path + "/index.html", else "/index.html"; empty when none
// of them exists. `exists` tells whether an embedded file has that path (paths begin with "/").
std::optional<std::string> resolve(std::string_view path, const std::function<bool(const std::string&)>& exists);

// The content type served for a file name, by its extension.
std::string_view content_type(std::string_view path);

}  // namespace ostrel::assets
