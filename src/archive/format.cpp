#include "archive/format.h"

#include "platform/text.h"

#include <sys/stat.h>

namespace ostrel::archive {

std::string fmt_of(std::string_view path) {
  std::string lower = text::to_lower_ascii(path);
  auto ends_with = [&](std::string_view suffix) { return std::string_view(lower).ends_with(suffix); };
  if (ends_with(".tar.gz") || ends_with(".tgz")) return "tar.gz";
  if (ends_with(".tar")) return "tar";
  // Only the last path component counts: a dot in a folder name is no extension, and neither is the
  // leading dot of a hidden file's name.
  std::string_view name = lower;
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(name.substr(dot + 1));
}

std::optional<std::string> special_file_refusal(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return std::nullopt;
  return "Arşiv dosyası normal bir dosya değil: " + path;
}

}  // namespace ostrel::archive
