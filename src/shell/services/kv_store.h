#pragma once
// The key-value files of the page: one JSON object per store name ("auth.json") in one folder, read
// lazily on first use and kept in memory; changes reach the disk only on save(), atomically, as a 0600
// file in a 0700 folder. Thread-safe: one mutex guards every store's memory and the files.

#include "base/json.h"

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::shell {

class KeyValueFiles {
 public:
  template <class T>
  using Outcome = std::expected<T, std::string>;

  explicit KeyValueFiles(std::filesystem::path folder);

  // A store name is one plain file name: no folder part, not "." or "..", no NUL.
  static bool valid_name(std::string_view name);

  Outcome<void> load(const std::string& name);
  // The value under the key, or empty when there is none.
  Outcome<std::optional<json>> get(const std::string& name, const std::string& key);
  Outcome<void> set(const std::string& name, const std::string& key, json value);
  Outcome<bool> has(const std::string& name, const std::string& key);
  // Removes the key; true when it was there.
  Outcome<bool> erase(const std::string& name, const std::string& key);
  Outcome<void> clear(const std::string& name);
  Outcome<std::vector<std::string>> keys(const std::string& name);
  Outcome<std::vector<json>> values(const std::string& name);
  Outcome<std::vector<std::pair<std::string, json>>> entries(const std::string& name);
  Outcome<std::size_t> length(const std::string& name);
  // Drops what is in memory and reads the file again (a missing file is an empty store).
  Outcome<void> reload(const std::string& name);
  // Writes the store to its file; on failure the file keeps its previous content.
  Outcome<void> save(const std::string& name);

  std::filesystem::path file_of(const std::string& name) const { return folder_ / name; }

 private:
  // The store in memory, read from its file the first time. Caller holds mutex_.
  Outcome<json*> open(const std::string& name);
  Outcome<json> read_file(const std::string& name) const;

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, json, std::less<>> stores_;
};

}  // namespace ostrel::shell
