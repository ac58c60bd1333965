/*
 * Keeps named JSON objects in memory, each backed by a file. The first operation on a name reads
 * its file through open(), and later ones work on the kept object. Changes reach the disk only
 * with save(), while reload() throws them away in favour of the file. One mutex covers all stores,
 * file reads and writes included, so a slow disk holds up operations on other names too.
 */
#include "shell/services/kv_store.h"

#include "platform/folders.h"
#include "platform/json_read.h"
#include "shell/services/atomic_file.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace ostrel::shell {

KeyValueFiles::KeyValueFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

// The name becomes part of a file path, so whatever could lead out of the folder is refused:
// "a.json" passes, "a/b" and ".." do not.
bool KeyValueFiles::valid_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Takes no lock itself; open() and reload() call it with mutex_ held.
KeyValueFiles::Outcome<json> KeyValueFiles::read_file(const std::string& name) const {
  auto path = file_of(name);
  std::error_code ec;
  // A store never saved counts as empty, not as an error.
  if (!std::filesystem::exists(path, ec)) return json::object();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("store {}: cannot read {}", name, path.string()));
  std::stringstream text;
  text << in.rdbuf();
  auto value = json_read::parse_ordered(text.str());
  if (!value && value.error().kind == json_read::ParseError::Kind::TooDeep)
    return std::unexpected(fmt::format("store {}: {}: {}", name, path.string(), value.error().message));
  // Valid JSON is not enough: a file holding [1, 2] is refused, since the operations need keys.
  if (!value || !value->is_object())
    return std::unexpected(fmt::format("store {}: {} does not hold a JSON object", name, path.string()));
  return std::move(*value);
}

// The caller must hold mutex_ for as long as it uses the returned pointer, which points into
// stores_.
KeyValueFiles::Outcome<json*> KeyValueFiles::open(const std::string& name) {
  if (!valid_name(name)) return std::unexpected(fmt::format("invalid store name: {}", name));
  auto it = stores_.find(name);
  if (it != stores_.end()) return &it->second;
  auto value = read_file(name);
  if (!value) return std::unexpected(value.error());
  // Only a successful read is kept, so after a failure the next call tries the file again.
  return &stores_.emplace(name, std::move(*value)).first->second;
}

KeyValueFiles::Outcome<void> KeyValueFiles::load(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return std::unexpected(store.error());
  return {};
}

// An absent key gives an empty optional, a stored null gives a JSON null. The value is copied, so
// it stays valid once the lock is released.
KeyValueFiles::Outcome<std::optional<json>> KeyValueFiles::get(const std::string& name, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return std::unexpected(store.error());
  auto it = (*store)->find(key);
  if (it == (*store)->end()) return std::optional<json>{};
  return std::optional<json>(*it);
}

KeyValueFiles::Outcome<void> KeyValueFiles::set(const std::string& name, const std::string& key, json value) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return std::unexpected(store.error());
  (**store)[key] = std::move(value);
  return {};
}

KeyValueFiles::Outcome<bool> KeyValueFiles::has(const std::string& name, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return std::unexpected(store.error());
  return (*store)->contains(key);
}

// True only if the key was there; erasing an absent key is no error.
KeyValueFiles::Outcome<bool> KeyValueFiles::erase(const std::string& name, const std::string& key) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return std::unexpected(store.error());
  return (*store)->erase(key) > 0;
}

// The store stays open as an empty object, and its file keeps the old content until save().
KeyValueFiles::Outcome<void> KeyValueFiles::clear(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return std::unexpected(store.error());
  **store = json::object();
  return {};
}

// Follows the object's own iteration order, as values() and entries() do, so their positions agree
// as long as nothing changes between the calls.
KeyValueFiles::Outcome<std::vector<std::string>> KeyValueFiles::keys(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return std::unexpected(store.error());
  std::vector<std::string> out;
  for (const auto& [k, v] : (*store)->items()) out.push_back(k);
  return out;
}

KeyValueFiles::Outcome<std::vector<json>> KeyValueFiles::values(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return std::unexpected(store.error());
  std::vector<json> out;
  for (const auto& [k, v] : (*store)->items()) out.push_back(v);
  return out;
}

KeyValueFiles::Outcome<std::vector<std::pair<std::string, json>>> KeyValueFiles::entries(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return std::unexpected(store.error());
  std::vector<std::pair<std::string, json>> out;
  for (const auto& [k, v] : (*store)->items()) out.emplace_back(k, v);
  return out;
}

// Counts top-level keys only: {"a": {"b": 1, "c": 2}} has length 1.
KeyValueFiles::Outcome<std::size_t> KeyValueFiles::length(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return std::unexpected(store.error());
  return (*store)->size();
}

KeyValueFiles::Outcome<void> KeyValueFiles::reload(const std::string& name) {
  // This path bypasses open(), so the name is checked here.
  if (!valid_name(name)) return std::unexpected(fmt::format("invalid store name: {}", name));
  std::lock_guard lock(mutex_);
  auto value = read_file(name);
  // Returning before the assignment leaves the kept object and its unsaved changes intact when the
  // read fails.
  if (!value) return std::unexpected(value.error());
  stores_[name] = std::move(*value);
  return {};
}

// Saving a name not opened yet reads its file first, so the existing content is written back and
// not replaced by an empty object.
KeyValueFiles::Outcome<void> KeyValueFiles::save(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto store = open(name);
  if (!store) return std::unexpected(store.error());
  auto fail = [&](const std::string& why) {
    return std::unexpected(fmt::format("store {}: cannot save: {}", name, why));
  };
  // The folder holds the sign-in token: only the user may list or enter it, also when an older version
  // made it.
  std::error_code ec = files::make_folders(folder_, files::FolderMode::Private);
  if (ec) return fail(fmt::format("{}: {}", folder_.string(), ec.message()));
  // Sets the whole mode instead of adding bits: a folder at 0755 becomes 0700.
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
  if (ec) return fail(fmt::format("{}: {}", folder_.string(), ec.message()));
  // Indents by two and leaves non-ASCII text as UTF-8. With the replace handler, invalid UTF-8 in
  // a value becomes U+FFFD, where the default would throw.
  std::string text = (*store)->dump(2, ' ', false, json::error_handler_t::replace);
  auto written = write_file_atomically(file_of(name), text,
                                       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!written) return fail(written.error());
  return {};
}

}  // namespace ostrel::shell
