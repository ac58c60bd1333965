/*
 * Checks names textually, without touching the file system; a path passes only if each component
 * passes as a name.
 */
#include "platform/rel_path.h"

namespace ostrel::rel_path {

bool is_single_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool is_contained(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!is_single_name(component)) return false;
    if (slash == std::string_view::npos) return true;
    // For "a/" this sets start to 2, the path's length, so the next component is empty and
    // refused.
    start = slash + 1;
  }
}

}  // namespace ostrel::rel_path
