/*
 * Resolves "", "." and ".." in an entry name purely as text, left to right, without asking the
 * file system, and joins what is kept.
 */
#include "archive/entry_path.h"

namespace ostrel::archive {

EntryPath split_entry_name(std::string_view name) {
  EntryPath out;
  out.has_nul = name.find('\0') != std::string_view::npos;
  out.absolute = name.starts_with('/');
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      out.has_dotdot = true;
      // "a/../../b" first takes back "a", then finds nothing left to remove and sets climbs, and
      // ends as {"b"}.
      if (out.parts.empty()) out.climbs = true;
      else out.parts.pop_back();
    } else if (!part.empty() && part != ".") {
      out.parts.emplace_back(part);
    }
    start = end + 1;
  }
  return out;
}

std::string join_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

}  // namespace ostrel::archive
