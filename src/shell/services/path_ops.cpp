/*
 * Splits slash-separated path text into parts, folds them and puts them together again, working on
 * the text alone. normalize and resolve both go through fold, and join reaches it through
 * normalize, so the dot rules live in one place. fold gives back neither a leading nor a trailing
 * slash; each caller adds the ones its own result needs.
 */
#include "shell/services/path_ops.h"

#include <vector>

namespace ostrel::shell::paths {
namespace {

// Folds "." and ".." in the parts; above the root ".." vanishes, in a relative path it stays.
std::string fold(std::string_view path, bool absolute) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // The bound includes the size itself: "a/" takes one more turn there with an empty part, which
  // is skipped.
  while (i <= path.size()) {
    auto end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." that was kept is not undone by the next one: "../../a" stays whole, while
      // "a/b/../../c" gives "c".
      if (!out.empty() && out.back() != "..") out.pop_back();
      else if (!absolute) out.push_back(part);
      continue;
    }
    out.push_back(part);
  }
  std::string s;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) s += '/';
    s += out[k];
  }
  return s;
}

std::string_view strip_trailing(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = is_absolute(path);
  bool trailing = path.back() == '/';
  std::string s = fold(path, absolute);
  if (s.empty() && !absolute) s = ".";
  // For "a/../" the fold is empty, so "." was set above and the answer is "./"; for "/" s is still
  // empty and no second slash is added.
  if (!s.empty() && trailing) s += '/';
  return absolute ? "/" + s : s;
}

std::string join(std::span<const std::string> parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "." : normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view working_folder) {
  std::string resolved;
  bool absolute = false;
  // Parts to the left of the first absolute one met from the right do not count: "/a", "/b", "c"
  // gives "/b/c".
  for (std::size_t i = parts.size(); i-- > 0 && !absolute;) {
    if (parts[i].empty()) continue;
    resolved = resolved.empty() ? parts[i] : parts[i] + "/" + resolved;
    absolute = is_absolute(parts[i]);
  }
  if (!absolute) resolved = std::string(working_folder) + (resolved.empty() ? "" : "/" + resolved);
  return "/" + fold(resolved, true);
}

std::string basename(std::string_view path, std::optional<std::string_view> ext) {
  path = strip_trailing(path);
  if (path == "/") return "";
  auto slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // The size test is strict, so ".txt" with ext ".txt" stays ".txt" instead of becoming empty.
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
  return name;
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = strip_trailing(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  auto dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  // Nothing before the slash means an entry right below the root: "/a" gives "/".
  return dir.empty() ? "/" : std::string(dir);
}

std::string extname(std::string_view path) {
  std::string name = basename(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  // In ".." the last dot is at index 1, so the test above lets it through.
  if (name == "..") return "";
  return name.substr(dot);
}

}  // namespace ostrel::shell::paths
