#include "session/mirrors.h"

#include "platform/folders.h"
#include "platform/rel_path.h"
#include "session/client.h"
#include "session/config_file.h"
#include "session/device.h"
#include "session/folder_ops.h"
#include "session/layout.h"
#include "session/mirror_root_id.h"

#include <algorithm>
#include <set>

namespace ostrel::session {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDevicesNotLoaded = "Cihaz bilgisi henüz yüklenmedi, biraz sonra tekrar dene";

void nudge(SyncState& state, bool pull) {
  if (pull) state.pull_now.store(true, std::memory_order_relaxed);
  state.wake.notify();
}

// Every stored entry has an equal one in the list, and the counts match. Deliberately one-way: a list
// with repeats of one entry can still count as equal, as the service's copy would.
bool same_mirrors(const std::vector<MirrorCfg>& stored, const std::vector<MirrorCfg>& given) {
  if (stored.size() != given.size()) return false;
  return std::all_of(stored.begin(), stored.end(),
                     [&](const MirrorCfg& m) { return std::find(given.begin(), given.end(), m) != given.end(); });
}

// The new mirror root of a command's `root` argument.
std::string requested_root(const std::optional<std::string>& root) {
  if (!root) return default_mirror_root();
  std::string_view trimmed = *root;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
  if (trimmed.empty()) return default_mirror_root();
  if (trimmed == "~") return path_text(home_dir());
  if (trimmed.starts_with("~/")) return path_text(home_dir() / trimmed.substr(2));
  return std::string(trimmed);
}

// Moves the named folders from the old root to the new one; names that could leave either root, that
// are missing in the old root or already present in the new one are skipped.
std::expected<void, std::string> move_mirror_folders(const fs::path& from_root, const fs::path& to_root,
                                                     const std::set<std::string>& names) {
  for (const auto& name : names) {
    if (!rel_path::is_single_name(name)) continue;
    const fs::path from = from_root / name;
    const fs::path to = to_root / name;
    std::error_code ec;
    if (!fs::is_directory(from, ec)) continue;
    if (!nothing_at(to)) continue;
    if (auto failed = move_tree(from, to)) return std::unexpected(name + " taşınamadı: " + failed.message());
  }
  return {};
}

}  // namespace

bool apply_mirrors_local(SyncState& state, std::vector<MirrorCfg> mirrors) {
  {
    std::lock_guard lock(state.mutex);
    Inner& inner = state.inner;
    if (same_mirrors(inner.cfg.mirrors, mirrors)) return false;
    inner.cfg.mirrors = std::move(mirrors);
    inner.cfg.last_seq = 0;
    inner.slugs.clear();
    inner.roots_cache.clear();
    save_cfg(inner.dir, inner.cfg);
  }
  nudge(state, /*pull=*/true);
  return true;
}

std::expected<void, std::string> set_mirrors(const App& app, SyncState& state, std::vector<MirrorCfg> mirrors,
                                             std::optional<std::string> mirror_root) {
  init_dir(app, state);
  {
    std::lock_guard lock(state.mutex);
    Inner& inner = state.inner;
    inner.cfg.mirrors = std::move(mirrors);
    if (mirror_root) inner.cfg.mirror_root = std::move(mirror_root);
    inner.cfg.last_seq = 0;
    inner.slugs.clear();
    inner.roots_cache.clear();
    save_cfg(inner.dir, inner.cfg);
  }
  // The list as it was stored: the service gets what this device now holds.
  auto sent = put_device_list(state, "mirrors", [](const Inner& inner) {
    json body = json::array();
    for (const auto& m : inner.cfg.mirrors) body.push_back(to_json(m));
    return body;
  });
  if (!sent) return sent;
  nudge(state, /*pull=*/true);
  return {};
}

void set_share_mirrors(const App& app, SyncState& state, std::vector<ShareMirrorCfg> mirrors) {
  init_dir(app, state);
  {
    std::lock_guard lock(state.mutex);
    state.inner.cfg.share_mirrors = std::move(mirrors);
    state.inner.cfg.last_seq = 0;
    save_cfg(state.inner.dir, state.inner.cfg);
  }
  nudge(state, /*pull=*/true);
}

std::expected<void, std::string> set_roots(const App& app, SyncState& state, std::vector<RootCfg> roots) {
  init_dir(app, state);
  {
    std::lock_guard lock(state.mutex);
    state.inner.cfg.roots = std::move(roots);
    save_cfg(state.inner.dir, state.inner.cfg);
  }
  return put_roots(state);
}

std::expected<std::string, std::string> set_mirror_root(const App& app, SyncState& state,
                                                        std::optional<std::string> root, bool move_existing) {
  init_dir(app, state);
  std::string old_root;
  std::string new_root;
  std::set<std::string> names;  // ascending byte order, no repeats
  {
    std::lock_guard lock(state.mutex);
    const SyncConfig& cfg = state.inner.cfg;
    old_root = cfg.mirror_root ? *cfg.mirror_root : default_mirror_root();
    new_root = requested_root(root);
    for (const auto& [id, slug] : state.inner.slugs) names.insert(slug);
    for (const auto& share : cfg.share_mirrors) names.insert(share.owner_username);
  }
  if (new_root != old_root) {
    std::error_code ec;
    const bool moving = move_existing && fs::is_directory(old_root, ec);
    // Without the device list nothing says which folders of the old root are mirrors: moving every folder
    // there could carry off a whole home folder.
    if (moving && names.empty()) return std::unexpected(std::string(kDevicesNotLoaded));
    // Others may read the mirrors, as they may the user's own folders, but never write there.
    ec = files::make_folders(new_root, files::FolderMode::Shared);
    if (ec) return std::unexpected("Klasör oluşturulamadı: " + ec.message());
    if (moving)
      if (auto moved = move_mirror_folders(old_root, new_root, names); !moved) return std::unexpected(moved.error());
  }
  {
    std::lock_guard lock(state.mutex);
    SyncConfig& cfg = state.inner.cfg;
    cfg.mirror_root = new_root == default_mirror_root() ? std::nullopt : std::optional<std::string>(new_root);
    cfg.last_seq = 0;
    save_cfg(state.inner.dir, cfg);
    // The folder chosen is the one the pulls write below from now on.
    record_mirror_root(state.inner.dir, new_root);
  }
  nudge(state, /*pull=*/true);
  return new_root;
}

std::expected<fs::path, std::string> device_folder(const App& app, SyncState& state, std::int64_t device_id) {
  init_dir(app, state);
  fs::path root;
  std::optional<std::int64_t> own_id;
  std::optional<std::string> slug;
  {
    std::lock_guard lock(state.mutex);
    root = mirror_root(state.inner.cfg);
    own_id = state.inner.cfg.device_id;
    if (auto it = state.inner.slugs.find(device_id); it != state.inner.slugs.end()) slug = it->second;
  }
  fs::path folder;
  if (own_id && device_id == *own_id) {
    folder = root;
  } else {
    if (!slug) return std::unexpected(std::string(kDevicesNotLoaded));
    // A slug that names no single folder has no mirror here.
    if (rel_path::is_single_name(*slug)) folder = root / *slug;
  }
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec))
    return std::unexpected("Bu cihazda o cihazın aynası yok. Önce \"Aynalar\"dan klasör seç.");
  return folder;
}

std::optional<std::string> local_path(SyncState& state, std::int64_t device_id, const std::string& path) {
  std::lock_guard lock(state.mutex);
  auto target = local_target(state.inner.cfg, state.inner.slugs, Node{device_id, path});
  if (!target) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(*target, ec)) return std::nullopt;
  return path_text(*target);
}

}  // namespace ostrel::session
