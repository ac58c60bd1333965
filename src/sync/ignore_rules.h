#pragma once
// The ignore rules of the folder sync: the pattern list the service keeps for this device (with the
// built-in list when it supplies no line) and the `.zemlorignore` file at the top of each synced folder.
// They decide what this device uploads, never what it receives.

#include "platform/ignore_matcher.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::sync {

// Used when the service's answer holds no line at all.
inline constexpr std::array<std::string_view, 6> kBuiltinIgnore = {"node_modules/", ".git/",     "*.tmp",
                                                                   "~$*",           ".DS_Store", "Thumbs.db"};

inline constexpr std::string_view kIgnoreFileName = ".zemlorignore";

// The lines of an answer body that is a JSON object: the texts of its `defaults`, `global` and `device`
// arrays in that order (other elements skipped), or the built-in list when there is none.
std::vector<std::string> ignore_lines_from_object(const std::string& body);

// What one answer of GET /api/sync/ignore does to the list in force: a new list when the status is 2xx
// and the body is a JSON object, nothing (keep the list) for any other answer, so that an error body
// never swaps the user's own lines for the built-in ones.
std::optional<std::vector<std::string>> ignore_list_from_answer(int status, const std::string& body);

struct IgnoreAnswer {
  int status = 0;
  std::string body;
};

// Sends one GET of the path below the API base through the server client; an error when no answer came.
using IgnoreFetch = std::function<std::expected<IgnoreAnswer, std::string>(const std::string& path)>;

// The service path of this device's ignore lists.
std::string ignore_path(std::int64_t device_id);

// Loads the list from the service: the new list, or nothing when the request failed or the answer must
// not replace the list. Makes the one request and holds no lock: the caller stores the result.
std::optional<std::vector<std::string>> fetch_ignore_list(const IgnoreFetch& fetch, std::int64_t device_id);

// The folder whose rules apply to a synced root: the folder itself for kind "dir", the parent of the
// file for kind "file".
std::filesystem::path ignore_folder(std::string_view kind, const std::filesystem::path& local_path);

// The rule set of one root, rooted at its folder.
class IgnoreRules {
 public:
  explicit IgnoreRules(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Whether the path (below the folder, absolute or relative to it) is ignored; paths outside the
  // folder and the folder itself never are.
  bool ignored(const std::filesystem::path& path, ignore::Kind kind) const;

  const std::filesystem::path& folder() const { return folder_; }
  ignore::Matcher& matcher() { return matcher_; }

 private:
  std::filesystem::path folder_;
  ignore::Matcher matcher_;
};

// The rule set of one root for one scan: the list's lines, then the lines of `.zemlorignore` directly
// in the folder so that the file can re-include what the list excludes. Invalid lines are skipped one
// by one; an unreadable file adds nothing. Reads the disk; holds nothing open.
IgnoreRules build_ignore(const std::filesystem::path& folder, const std::vector<std::string>& lines);

}  // namespace ostrel::sync
