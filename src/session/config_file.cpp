#include "session/config_file.h"

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "session/folder_ops.h"
#include "session/layout.h"

#include <fstream>
#include <iterator>

namespace ostrel::session {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

bool names_home(std::string_view root) { return root == "~" || root.starts_with("~/") || root.starts_with("~\\"); }

// A mirror root saved as "~/..." by an earlier version named a folder called "~" below the current
// folder instead of the home folder. Moves what was placed there to the home folder and stores the
// expanded root. Returns whether the configuration changed.
bool repair_mirror_root(SyncConfig& cfg) {
  if (!cfg.mirror_root || !names_home(*cfg.mirror_root)) return false;
  const std::string value = *cfg.mirror_root;
  const fs::path expanded = value.size() <= 2 ? home_dir() : home_dir() / value.substr(2);
  const fs::path literal(value);
  std::error_code ec;
  if (fs::is_directory(literal, ec)) {
    (void)files::make_folders(expanded, files::FolderMode::Shared);
    for (fs::directory_iterator it(literal, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path target = expanded / it->path().filename();
      if (!nothing_at(target)) continue;
      (void)move_tree(it->path(), target);
    }
    std::error_code ignored;
    if (fs::is_empty(literal, ignored)) fs::remove(literal, ignored);
  }
  std::string text = path_text(expanded);
  cfg.mirror_root = text == default_mirror_root() ? std::nullopt : std::optional<std::string>(text);
  return true;
}

}  // namespace

fs::path data_folder(const App& app) {
  fs::path base = app.data_dir();
  return base.empty() ? fs::path("sync") : base / "sync";
}

void init_dir(const App& app, SyncState& state) {
  std::lock_guard lock(state.mutex);
  Inner& inner = state.inner;
  if (!inner.dir.empty()) return;
  inner.dir = data_folder(app);
  SyncConfig cfg;
  if (auto text = read_whole(inner.dir / "config.json")) {
    if (auto parsed = parse_config(*text)) {
      cfg = std::move(*parsed);
      if (repair_mirror_root(cfg)) save_cfg(inner.dir, cfg);
    }
  }
  inner.cfg = std::move(cfg);
}

void save_cfg(const fs::path& folder, const SyncConfig& cfg) { save_cfg_as(folder, "config.json", cfg); }

std::optional<SyncConfig> load_cfg_file(const fs::path& file) {
  auto text = read_whole(file);
  if (!text) return std::nullopt;
  auto parsed = parse_config(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void save_cfg_as(const fs::path& folder, const std::string& name, const SyncConfig& cfg) {
  // An empty folder means the configuration was never loaded: saving it would write into the current
  // folder and replace nothing that matters.
  if (folder.empty()) return;
  (void)files::make_folders(folder, files::FolderMode::Private);  // a failure shows in the write
  // The file holds the device key: it is private from the moment it exists.
  (void)files::write_file_atomically(folder / name, config_text(cfg), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace ostrel::session
