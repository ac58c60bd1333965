#include "sync/pull_places.h"

#include "platform/text.h"
#include "session/folder_ops.h"
#include "session/hashing.h"
#include "session/mirror_root_id.h"
#include "sync/stream_digest.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <mutex>

namespace ostrel::sync {
namespace fs = std::filesystem;
namespace {

// The relative way from the base to the target, or nothing when the target does not lie below it.
std::optional<fs::path> below(const fs::path& base, const fs::path& target) {
  const fs::path relative = target.lexically_normal().lexically_relative(base.lexically_normal());
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  return relative;
}

// Whether the entry holds only folders, at any depth (links count as content); nothing is changed.
bool only_folders(const held::Folder& folder) {
  auto entries = folder.entries();
  if (!entries) return false;
  for (const auto& entry : *entries) {
    if (entry.kind != held::Entry::Kind::Folder) return false;
    auto inner = folder.open_below(entry.name, held::Make::No);
    if (!inner || !only_folders(*inner)) return false;
  }
  return true;
}

// The n-th conflict name of `name`: "<stem> (çakışma)<extension>", then "(çakışma 2)" and on, the stem
// shortened (never inside a letter) to fit within 255 bytes.
std::string aside_name(const std::string& name, int n) {
  constexpr std::size_t kNameMax = 255;
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16;
  const std::string extension = has_extension ? name.substr(dot) : "";
  std::string kept = has_extension ? name.substr(0, dot) : name;
  const std::string tag = n == 1 ? " (çakışma)" : " (çakışma " + std::to_string(n) + ")";
  const std::size_t room = kNameMax - tag.size() - extension.size();
  if (kept.size() > room) {
    kept.resize(room);
    while (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0x80) kept.pop_back();  // a cut letter
    if (!kept.empty() && static_cast<unsigned char>(kept.back()) >= 0xC0) kept.pop_back();
  }
  return kept + tag + extension;
}

// Removes the empty folders below `folder`, deepest first, then `name` in `parent`; stops at the first
// that is not empty (something came meanwhile).
bool remove_folders(const held::Folder& parent, const std::string& name) {
  auto folder = parent.open_below(name, held::Make::No);
  if (!folder) return false;
  auto entries = folder->entries();
  if (!entries) return false;
  for (const auto& entry : *entries)
    if (entry.kind != held::Entry::Kind::Folder || !remove_folders(*folder, entry.name)) return false;
  return parent.remove_folder(name).has_value();
}

// The mirror roots held by pulls of this process, by path: the identity each must have (none yet for a
// root that was not there when the pull began: the first write makes it, and that folder is the one),
// and the sync data folder that records it.
struct HeldMirror {
  std::optional<session::FolderIdentity> identity;
  fs::path dir;
};
std::mutex held_mirrors_mutex;
std::map<fs::path, HeldMirror> held_mirrors;

// The held mirror root that is `base` or lies above it, with the way below it.
std::optional<std::pair<fs::path, HeldMirror>> held_mirror_of(const fs::path& base, fs::path& rest) {
  const fs::path normal = base.lexically_normal();
  std::lock_guard lock(held_mirrors_mutex);
  for (const auto& [root, held] : held_mirrors) {
    if (normal == root) {
      rest.clear();
      return std::pair{root, held};
    }
    if (auto relative = below(root, normal)) {
      rest = *relative;
      return std::pair{root, held};
    }
  }
  return std::nullopt;
}

// The mirror root opened and checked against the identity it must have; a root met for the first time
// (made now, with Make::Missing) is recorded as it is.
std::expected<held::Folder, int> open_checked_mirror(const fs::path& root, const HeldMirror& held, held::Make make) {
  auto folder = session::open_mirror_root(root, held.identity ? held::Make::No : make);
  if (!folder) return std::unexpected(folder.error() == ELOOP ? ESTALE : folder.error());
  auto identity = session::identity_of(*folder);
  if (!identity) return std::unexpected(EIO);
  if (held.identity) {
    if (*identity != *held.identity) return std::unexpected(ESTALE);
    return folder;
  }
  session::record_mirror_root(held.dir, root, *identity);
  std::lock_guard lock(held_mirrors_mutex);
  held_mirrors[root].identity = *identity;
  return folder;
}

}  // namespace

std::optional<std::string> hold_mirror_root(const fs::path& dir, const fs::path& root) {
  const fs::path normal = root.lexically_normal();
  const auto recorded = session::recorded_mirror_root(dir, normal);
  auto folder = session::open_mirror_root(normal, held::Make::No);
  std::lock_guard lock(held_mirrors_mutex);
  if (!folder) {
    // A link in its place is no folder of the user's; a root that is not there is made by the first
    // write below it (whatever was recorded went with the folder: nothing of it is left to protect).
    held_mirrors[normal] = HeldMirror{recorded, dir};
    if (folder.error() == ELOOP) return swapped_mirror_root_text(normal);
    if (folder.error() == ENOENT) held_mirrors[normal].identity.reset();
    return std::nullopt;
  }
  auto identity = session::identity_of(*folder);
  if (recorded && identity != recorded) {
    held_mirrors[normal] = HeldMirror{recorded, dir};  // and nothing is written in the folder there
    return swapped_mirror_root_text(normal);
  }
  if (identity && !recorded) session::record_mirror_root(dir, normal, *identity);
  held_mirrors[normal] = HeldMirror{identity, dir};
  return std::nullopt;
}

std::string swapped_mirror_root_text(const fs::path& root) {
  return fmt::format("Ayna klasörü seçildiğinden beri başka bir klasörle değiştirilmiş, yazılmadı: {}",
                     session::path_text(root));
}

std::expected<held::Folder, int> open_base(const fs::path& base, held::Make make) {
  fs::path rest;
  auto held = held_mirror_of(base, rest);
  if (!held) return held::Folder::open_root(base, make);
  auto root = open_checked_mirror(held->first, held->second, make);
  if (!root || rest.empty()) return root;
  return root->open_below(rest, make);
}

std::expected<HeldPlace, int> hold_place(const fs::path& base, const fs::path& target, held::Make make,
                                         PlaceCache* cache) {
  auto relative = below(base, target);
  if (!relative) return std::unexpected(EINVAL);
  std::optional<held::Folder> opened;
  const held::Folder* root = nullptr;
  if (cache) {
    auto known = cache->root(base, make);
    if (!known) return std::unexpected(known.error());
    root = *known;
  } else {
    auto fresh = open_base(base, make);
    if (!fresh) return std::unexpected(fresh.error());
    root = &opened.emplace(std::move(*fresh));
  }
  auto folder = root->open_below(relative->parent_path(), make);
  if (!folder) return std::unexpected(folder.error());
  return HeldPlace{std::move(*folder), relative->filename().native()};
}

std::string place_error(int error) {
  if (error == ELOOP) return "hedef sembolik bir bağlantının ardında";
  if (error == ENOTDIR) return std::string(std::strerror(ENOTDIR));
  if (error == ESTALE) return "ayna klasörü seçildiğinden beri başka bir klasörle değiştirilmiş";
  return std::strerror(error);
}

std::optional<std::string> make_folders(const fs::path& base, const fs::path& folder) {
  auto root = open_base(base, held::Make::Missing);
  if (!root) return place_error(root.error());
  if (folder.lexically_normal() == base.lexically_normal()) return std::nullopt;
  auto relative = below(base, folder);
  if (!relative) return place_error(EINVAL);
  auto made = root->open_below(*relative, held::Make::Missing);
  if (!made) return place_error(made.error());
  return std::nullopt;
}

std::int64_t mtime_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::expected<PlacedContent, int> read_placed(const fs::path& base, const fs::path& target, PlaceCache* cache) {
  auto place = hold_place(base, target, held::Make::No, cache);
  if (!place) return std::unexpected(place.error());
  PlacedContent content;
  auto file = place->folder.open_regular(place->name, &content.st);
  if (!file) return std::unexpected(file.error());
  auto digest = digest_fd(file->get());
  if (!digest) return std::unexpected(digest.error());
  content.digest = std::move(*digest);
  return content;
}

std::expected<FileRemoval, std::string> remove_file_holding(const fs::path& base, const fs::path& target,
                                                            std::string_view hash) {
  auto place = hold_place(base, target, held::Make::No);
  if (!place) {
    // Nothing of the synced tree is there: the folder is gone, or a link or a file stands in its way.
    if (place.error() == ENOENT || place.error() == ELOOP || place.error() == ENOTDIR) return FileRemoval::NotAFile;
    return std::unexpected(place_error(place.error()));
  }
  auto seen = place->folder.look(place->name);
  if (!seen || !S_ISREG(seen->st_mode)) return FileRemoval::NotAFile;
  auto file = place->folder.open_regular(place->name);
  if (!file) return FileRemoval::Changed;
  auto digest = digest_fd(file->get());
  if (!digest || digest->hash != hash) return FileRemoval::Changed;
  // What was read is still the entry under that name (not a file put there meanwhile).
  struct stat opened {};
  auto now = place->folder.look(place->name);
  if (::fstat(file->get(), &opened) != 0 || !now || now->st_ino != opened.st_ino || now->st_dev != opened.st_dev)
    return FileRemoval::Changed;
  if (auto removed = place->folder.remove_file(place->name); !removed)
    return std::unexpected(std::string(std::strerror(removed.error())));
  return FileRemoval::Removed;
}

bool move_file(const fs::path& from_base, const fs::path& from, const fs::path& to_base, const fs::path& to) {
  auto source = hold_place(from_base, from, held::Make::No);
  if (!source) return false;
  auto seen = source->folder.look(source->name);
  if (!seen || !S_ISREG(seen->st_mode)) return false;
  auto destination = hold_place(to_base, to, held::Make::Missing);
  if (!destination) return false;
  if (auto there = destination->folder.look(destination->name); there) {
    if (!S_ISDIR(there->st_mode) || !remove_empty_folders(*destination)) return false;
  }
  return source->folder.rename(source->name, destination->folder, destination->name, held::Replace::No).has_value();
}

std::optional<fs::path> target_base(const session::SyncConfig& cfg, const session::Node& node) {
  if (cfg.device_id && node.device_id == *cfg.device_id) {
    auto match = session::root_for_rel(cfg.roots, node.path);
    if (!match) return std::nullopt;
    fs::path root(match->root->local_path);
    return match->root->kind == "file" ? root.parent_path() : root;
  }
  return session::mirror_root(cfg);
}

fs::file_type PlaceCache::type_of(const fs::path& path) {
  if (known_folder(path)) return fs::file_type::directory;
  std::error_code ec;
  const auto type = fs::symlink_status(path, ec).type();
  if (type == fs::file_type::directory) folders_.insert(path.native());
  return type;
}

bool PlaceCache::known_folder(const fs::path& path) const { return folders_.contains(path.native()); }

std::expected<const held::Folder*, int> PlaceCache::root(const fs::path& base, held::Make make) {
  if (auto known = roots_.find(base.native()); known != roots_.end()) return &known->second;
  auto opened = open_base(base, make);
  if (!opened) return std::unexpected(opened.error());
  return &roots_.emplace(base.native(), std::move(*opened)).first->second;
}

const std::optional<fs::path>* PlaceCache::known_place(const session::Node& node) const {
  auto known = places_.find({node.device_id, node.path});
  return known == places_.end() ? nullptr : &known->second;
}

void PlaceCache::remember_place(const session::Node& node, std::optional<fs::path> place) {
  places_.insert_or_assign({node.device_id, node.path}, std::move(place));
}

void PlaceCache::forget_folders() {
  folders_.clear();
  places_.clear();
}

namespace {

fs::file_type type_at(const fs::path& path, PlaceCache* cache) {
  if (cache) return cache->type_of(path);
  std::error_code ec;
  return fs::symlink_status(path, ec).type();
}

}  // namespace

std::optional<fs::path> node_place(const session::SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs,
                                   const session::Node& node, PlaceCache* cache) {
  if (cache)
    if (auto known = cache->known_place(node)) return *known;
  auto find = [&]() -> std::optional<fs::path> {
    auto target = session::local_target(cfg, slugs, node);
    if (!target) return std::nullopt;
    auto base = target_base(cfg, node);
    if (!base) return std::nullopt;
    target = with_original_names(*base, *target);
    if (reached_through_link(*base, *target, cache)) return std::nullopt;
    return target;
  };
  auto place = find();
  if (cache) cache->remember_place(node, place);
  return place;
}

bool reached_through_link(const fs::path& base, const fs::path& target, PlaceCache* cache) {
  const fs::path relative = target.lexically_normal().lexically_relative(base.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return true;
  // A folder remembered was reached from the base through folders alone.
  if (cache && cache->known_folder(target.parent_path())) return false;
  fs::path at = base;
  auto last = std::prev(relative.end());
  for (auto part = relative.begin(); part != last; ++part) {
    at /= *part;
    if (type_at(at, cache) == fs::file_type::symlink) return true;
  }
  return false;
}

std::optional<fs::path> file_in_the_way(const fs::path& base, const fs::path& target, PlaceCache* cache) {
  const fs::path relative = target.lexically_normal().lexically_relative(base.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  if (cache && cache->known_folder(target.parent_path())) return std::nullopt;
  fs::path at = base;
  auto last = std::prev(relative.end());
  for (auto part = relative.begin(); part != last; ++part) {
    at /= *part;
    const auto type = type_at(at, cache);
    if (type == fs::file_type::regular) return at;
    if (type != fs::file_type::directory) return std::nullopt;
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> move_aside(const fs::path& base, const fs::path& file) {
  auto place = hold_place(base, file, held::Make::No);
  if (!place) return std::unexpected(place_error(place.error()));
  const std::string& name = place->name;
  for (int n = 1; n < 100; ++n) {
    const std::string aside = aside_name(name, n);
    auto renamed = place->folder.rename(name, place->folder, aside, held::Replace::No);
    if (renamed) return file.parent_path() / aside;
    if (renamed.error() != EEXIST) return std::unexpected(std::string(std::strerror(renamed.error())));
  }
  return std::unexpected(std::string(std::strerror(EEXIST)));
}

fs::path free_aside(const fs::path& file) {
  const std::string name = file.filename().native();
  fs::path at = file.parent_path() / aside_name(name, 1);
  for (int n = 2; n < 100; ++n) {
    std::error_code ec;
    if (fs::symlink_status(at, ec).type() == fs::file_type::not_found) break;
    at = file.parent_path() / aside_name(name, n);
  }
  return at;
}

fs::path with_original_names(const fs::path& base, const fs::path& target) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  const fs::path relative = target.lexically_normal().lexically_relative(base.lexically_normal());
  if (relative.empty() || *relative.begin() == ".." || relative.native().find(kReplacement) == std::string::npos)
    return target;
  fs::path at = base;
  for (const auto& part : relative) {
    fs::path next = at / part;
    std::error_code ec;
    if (part.native().find(kReplacement) != std::string::npos &&
        fs::symlink_status(next, ec).type() == fs::file_type::not_found) {
      for (fs::directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (!text::is_utf8(name) && text::repair_utf8(name) == part.native()) {
          next = it->path();
          break;
        }
      }
    }
    at = std::move(next);
  }
  return at;
}

std::set<fs::path> kept_folders(const session::SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs,
                                const std::map<std::int64_t, std::vector<session::RootCfg>>& roots_cache) {
  std::set<fs::path> kept;
  auto keep = [&](const fs::path& p) { kept.insert(p.lexically_normal()); };
  const fs::path root = session::mirror_root(cfg);
  keep(root);
  for (const auto& own : cfg.roots) keep(own.local_path);
  for (const auto& [id, slug] : slugs) keep(root / slug);
  for (const auto& mirror : cfg.mirrors) keep(root / ("device-" + std::to_string(mirror.source_device_id)));
  for (const auto& share : cfg.share_mirrors) {
    keep(root / share.owner_username);
    keep(root / share.owner_username / share.device_slug);
    keep(root / share.owner_username / share.device_slug / share.path);
  }
  for (const auto& source : session::mirror_sources(cfg, slugs, roots_cache)) keep(source.root.local_path);
  return kept;
}

bool remove_empty_folders(const HeldPlace& place) {
  auto folder = place.folder.open_below(place.name, held::Make::No);
  if (!folder || !only_folders(*folder)) return false;
  return remove_folders(place.folder, place.name);
}

bool remove_empty_folders(const fs::path& base, const fs::path& folder) {
  auto place = hold_place(base, folder, held::Make::No);
  return place && remove_empty_folders(*place);
}

namespace {

// One folder of a synced tree being removed: its files that still hold their rows' content go, then its
// subfolders, each emptied first; a folder left empty goes unless it is kept.
struct TreeWalk {
  IndexDb& db;
  std::int64_t ns;
  const fs::path& top;       // the removed folder
  std::string_view top_rel;  // and its path in the namespace
  const std::set<fs::path>& kept;
  TreeRemoval result;

  void remove_in(const held::Folder& folder, const fs::path& path) {
    auto entries = folder.entries();
    if (!entries) return;
    for (const auto& entry : *entries) {
      const fs::path entry_path = path / entry.name;
      if (entry.kind == held::Entry::Kind::Folder) {
        // Reached without following a link: a folder swapped for one meanwhile is not entered.
        if (auto inner = folder.open_below(entry.name, held::Make::No)) {
          remove_in(*inner, entry_path);
          if (!kept.contains(entry_path.lexically_normal())) (void)folder.remove_folder(entry.name);
        }
        continue;
      }
      if (entry.kind != held::Entry::Kind::File || !remove_file(folder, entry.name, entry_path)) ++result.files_kept;
    }
  }

  bool remove_file(const held::Folder& folder, const std::string& name, const fs::path& path) {
    auto rel = to_rel("dir", top, top_rel, path);
    auto row = rel ? idx_get(db, ns, *rel) : std::nullopt;
    if (!row) return false;
    auto file = folder.open_regular(name);
    if (!file) return false;
    auto digest = digest_fd(file->get());
    if (!digest || digest->hash != row->hash || !folder.remove_file(name)) return false;
    idx_del(db, ns, *rel);
    ++result.files_removed;
    return true;
  }
};

}  // namespace

TreeRemoval remove_synced_tree(IndexDb& db, std::int64_t ns, std::string_view rel, const fs::path& base,
                               const fs::path& folder, const std::set<fs::path>& kept) {
  // A link in the folder's place is not the synced folder: nothing below it is ours to remove.
  auto place = hold_place(base, folder, held::Make::No);
  if (!place) return {};
  auto top = place->folder.open_below(place->name, held::Make::No);
  if (!top) return {};
  TreeWalk walk{db, ns, folder, rel, kept, {}};
  walk.remove_in(*top, folder);
  // Rows of files below the folder that are already gone here would later pass for content still present.
  const std::string prefix = std::string(rel) + "/";
  for (const auto& [row_rel, row] : idx_list_prefix(db, ns, rel)) {
    if (!row_rel.starts_with(prefix)) continue;  // the prefix match is looser than a path's
    if (session::nothing_at(folder / row_rel.substr(prefix.size()))) idx_del(db, ns, row_rel);
  }
  if (!kept.contains(folder.lexically_normal())) (void)place->folder.remove_folder(place->name);
  return walk.result;
}

std::optional<PlaceProblem> leave_old_places(IndexDb& db, const session::SyncConfig& cfg,
                                             const std::map<std::int64_t, std::string>& slugs, std::int64_t ns,
                                             std::int64_t node_id, std::string_view path) {
  for (const auto& [rel, row] : idx_list_by_node(db, ns, node_id)) {
    if (rel == path) continue;
    const session::Node node{ns, rel};
    auto place = node_place(cfg, slugs, node);
    auto base = target_base(cfg, node);
    if (!place || !base) continue;
    auto removal = remove_file_holding(*base, *place, row.hash);
    if (!removal) return PlaceProblem{*place, removal.error()};
    // Unreadable now, or edited here: the edit is this device's, sent by the next scan like any edit.
    if (*removal == FileRemoval::Changed) continue;
    idx_del(db, ns, rel);
  }
  return std::nullopt;
}

}  // namespace ostrel::sync
