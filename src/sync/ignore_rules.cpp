/*
 * Decides which paths of a synced folder are ignored. Patterns come from the service's JSON
 * answer, or from a built-in list when it holds none, and build_ignore adds those of the folder's
 * own ignore file after them. Matching works on paths relative to that folder, so ignored first
 * strips the folder from an absolute path.
 */
#include "sync/ignore_rules.h"
#include "platform/service_answer.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::sync {

namespace {

std::vector<std::string> lines_of(const nlohmann::json& answer) {
  std::vector<std::string> lines;
  if (answer.is_object()) {
    for (const char* key : {"defaults", "global", "device"}) {
      auto it = answer.find(key);
      if (it == answer.end() || !it->is_array()) continue;
      for (const auto& element : *it) {
        if (element.is_string()) lines.push_back(element.get<std::string>());
      }
    }
  }
  // Also reached by an object whose lists are empty or hold no strings, so the result falls back
  // to the built-in patterns.
  if (lines.empty()) lines.assign(kBuiltinIgnore.begin(), kBuiltinIgnore.end());
  return lines;
}

}  // namespace

std::vector<std::string> ignore_lines_from_object(const std::string& body) {
  auto doc = service_answer::parse(body);
  return lines_of(doc ? *doc : nlohmann::json(nullptr));
}

// Unlike ignore_lines_from_object, a failed status or a body that is no object gives nothing here,
// so the caller can tell failure from an answer.
std::optional<std::vector<std::string>> ignore_list_from_answer(int status, const std::string& body) {
  if (status < 200 || status > 299) return std::nullopt;
  auto answer = service_answer::parse(body);
  if (!answer || !answer->is_object()) return std::nullopt;
  return lines_of(*answer);
}

std::string ignore_path(std::int64_t device_id) { return "/api/sync/ignore?deviceId=" + std::to_string(device_id); }

std::optional<std::vector<std::string>> fetch_ignore_list(const IgnoreFetch& fetch, std::int64_t device_id) {
  auto answer = fetch(ignore_path(device_id));
  if (!answer) return std::nullopt;
  return ignore_list_from_answer(answer->status, answer->body);
}

std::filesystem::path ignore_folder(std::string_view kind, const std::filesystem::path& local_path) {
  if (kind == "file") return local_path.parent_path();
  return local_path;
}

bool IgnoreRules::ignored(const std::filesystem::path& path, ignore::Kind kind) const {
  std::filesystem::path rel = path;
  if (path.is_absolute()) {
    auto base = folder_.begin();
    auto it = path.begin();
    // Compares whole components, so /data/docs2 is not inside /data/docs. The empty last component
    // of a folder written with a trailing slash ends the comparison.
    for (; base != folder_.end() && !base->empty(); ++base, ++it) {
      if (it == path.end() || *it != *base) return false;
    }
    rel.clear();
    for (; it != path.end(); ++it) {
      if (!it->empty()) rel /= *it;
    }
  }
  std::string text = rel.generic_string();
  if (text.empty() || text == ".") return false;
  return matcher_.ignored(text, kind);
}

IgnoreRules build_ignore(const std::filesystem::path& folder, const std::vector<std::string>& lines) {
  IgnoreRules rules(folder);
  for (const auto& line : lines) rules.matcher().add_line(line);
  // A file that cannot be read (missing, a folder of that name, an I/O error) adds nothing.
  int fd = ::open((folder / kIgnoreFileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return rules;
  std::string text;
  char buffer[8192];
  bool failed = false;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Opening a folder read-only succeeds and its read fails, landing here. Text read before an
    // error is dropped whole, since a cut-off last line could be a different pattern.
    if (n < 0) failed = true;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!failed) rules.matcher().add_text(text);
  return rules;
}

}  // namespace ostrel::sync
