/*
 * Turns a request path into the path of an embedded file, and a file name into its content type.
 * resolve keeps no table of its own: it asks the caller's exists about one candidate after another
 * and answers the first hit, so "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and
 * "/index.html".
 */
#include "shell/assets.h"

#include <array>
#include <utility>

namespace ostrel::assets {

std::optional<std::string> resolve(std::string_view path, const std::function<bool(const std::string&)>& exists) {
  std::string base(path);
  if (base.empty() || base.front() != '/') base.insert(base.begin(), '/');
  // "/sub/" names the folder "/sub": its index is the third candidate.
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // For "/" the third candidate is built from an empty base, since "/" + "/index.html" would give
  // "//index.html".
  const std::string candidates[] = {base, base + ".html", (base == "/" ? std::string() : base) + "/index.html",
                                    "/index.html"};
  for (const auto& c : candidates) {
    if (c != "/" && exists(c)) return c;
  }
  return std::nullopt;
}

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [ext, type] : kTypes) {
    // The size test comes first: for a shorter path the subtraction would wrap and substr would
    // throw. The dot is part of the suffix, so "a.mjs" does not match ".js".
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace ostrel::assets
