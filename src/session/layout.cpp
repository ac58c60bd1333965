/*
 * Translates between the service's names (a device id and a slash-separated path) and places on
 * this disk. One direction takes a single node and finds its local path, trying own roots or
 * mirrors depending on the device; the other lists the mirror folders as roots of their source
 * devices. Both compare paths by whole components after trimming slashes, and both check names and
 * paths from the service before joining them. Nothing is stored between calls.
 */
#include "session/layout.h"

#include "platform/rel_path.h"
#include "platform/text.h"

#include <cstdlib>

namespace ostrel::session {
namespace {

// The result is a view into the caller's text and lives no longer than it. A lone "/" becomes
// empty.
std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string_view strip_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return strip_trailing_slashes(s);
}

// Whether `prefix` (trailing "/" removed) followed by "/" begins `path`.
bool is_below(std::string_view prefix, std::string_view path) {
  std::string_view p = strip_trailing_slashes(prefix);
  // Requiring the slash keeps whole names apart: "docs" covers "docs/a" but neither "docs2/a" nor
  // "docs" itself. An empty prefix does not cover a relative path, so callers that let it mean
  // everything test for it first.
  return path.size() > p.size() && path.starts_with(p) && path[p.size()] == '/';
}

std::string device_folder(std::int64_t device_id, const std::map<std::int64_t, std::string>& slugs) {
  auto it = slugs.find(device_id);
  return it != slugs.end() ? it->second : "device-" + std::to_string(device_id);
}

}  // namespace

std::filesystem::path home_dir() {
  for (const char* name : {"HOME", "USERPROFILE"})
    if (const char* value = std::getenv(name)) return value;
  return ".";
}

std::string default_mirror_root() { return path_text(home_dir() / "ZemlorSync"); }

std::filesystem::path mirror_root(const SyncConfig& cfg) {
  return cfg.mirror_root ? std::filesystem::path(*cfg.mirror_root) : std::filesystem::path(default_mirror_root());
}

// The returned match points into `roots`, so the list must outlive it unchanged.
std::optional<RootMatch> root_for_rel(const std::vector<RootCfg>& roots, std::string_view rel) {
  for (const auto& root : roots) {
    if (!root.enabled) continue;
    // A file root covers exactly its own path, nothing below it.
    if (root.kind == "file") {
      if (rel == root.rel_path) return RootMatch{&root, root.local_path};
      continue;
    }
    std::string_view p = strip_trailing_slashes(root.rel_path);
    std::string_view rest;
    if (p.empty()) {
      rest = rel;
    } else if (rel == p) {
      return RootMatch{&root, root.local_path};
    } else if (is_below(p, rel)) {
      // With the root "docs/" at "/home/u/docs", the path "docs/a/b.txt" leaves the rest "a/b.txt"
      // and becomes "/home/u/docs/a/b.txt".
      rest = rel.substr(p.size() + 1);
    } else {
      continue;
    }
    // Joining an empty rest would append a slash to the local path.
    if (rest.empty()) return RootMatch{&root, root.local_path};
    // The first root that covers the path decides; a part that would leave it gives no place at all.
    if (!rel_path::is_contained(rest)) return std::nullopt;
    return RootMatch{&root, std::filesystem::path(root.local_path) / rest};
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> local_target(const SyncConfig& cfg,
                                                  const std::map<std::int64_t, std::string>& slugs, const Node& node) {
  // Nodes of this device are decided by its own roots alone; without a match they do not fall
  // through to the mirrors.
  if (cfg.device_id && node.device_id == *cfg.device_id) {
    auto match = root_for_rel(cfg.roots, node.path);
    if (!match) return std::nullopt;
    return match->local;
  }
  // The whole node path is appended below, and joining an absolute path would discard the mirror
  // root on its left.
  if (!rel_path::is_contained(node.path)) return std::nullopt;
  const auto root = mirror_root(cfg);
  for (const auto& share : cfg.share_mirrors) {
    if (!share.enabled || share.device_id != node.device_id) continue;
    if (share.path != node.path && !is_below(share.path, node.path)) continue;
    if (!rel_path::is_single_name(share.owner_username) || !rel_path::is_single_name(share.device_slug))
      return std::nullopt;
    return root / share.owner_username / share.device_slug / node.path;
  }
  for (const auto& mirror : cfg.mirrors) {
    if (!mirror.enabled || mirror.source_device_id != node.device_id) continue;
    if (!mirror.source_path.empty() && mirror.source_path != node.path && !is_below(mirror.source_path, node.path))
      continue;
    // A device without a known slug still gets a folder, for example "device-7".
    std::string folder = device_folder(node.device_id, slugs);
    if (!rel_path::is_single_name(folder)) return std::nullopt;
    return root / folder / node.path;
  }
  return std::nullopt;
}

std::vector<MirrorSource> mirror_sources(const SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs,
                                         const std::map<std::int64_t, std::vector<RootCfg>>& roots_cache) {
  const auto root = mirror_root(cfg);
  std::vector<MirrorSource> out;
  for (const auto& mirror : cfg.mirrors) {
    if (!mirror.enabled) continue;
    auto slug = slugs.find(mirror.source_device_id);
    auto source_roots = roots_cache.find(mirror.source_device_id);
    // Unlike local_target, no substitute folder name is used here: without a slug or cached roots
    // the mirror is left out.
    if (slug == slugs.end() || source_roots == roots_cache.end()) continue;
    if (!rel_path::is_single_name(slug->second)) continue;
    std::string_view s = strip_slashes(mirror.source_path);
    for (const auto& source : source_roots->second) {
      if (!source.enabled || source.mode != "rw") continue;
      std::string_view r = strip_slashes(source.rel_path);
      std::string rel;
      std::string kind;
      // The root lies within the mirrored part: mirroring "docs" with a root "docs/work" gives
      // "docs/work" with the root's own kind.
      if (s.empty() || r == s || is_below(s, r)) {
        rel = r;
        kind = source.kind;
      } else if (is_below(r, s)) {
        // The mirrored part lies inside the root: mirroring "docs/work" from a root "docs" gives
        // only "docs/work", treated as a folder.
        rel = s;
        kind = "dir";
      } else {
        continue;
      }
      if (!rel.empty() && !rel_path::is_contained(rel)) continue;
      bool seen = false;
      // Overlapping mirrors can give the same path: an empty source path and "docs" both yield a
      // root "docs". The first one stays.
      for (const auto& existing : out)
        seen = seen || (existing.device_id == mirror.source_device_id && existing.root.rel_path == rel);
      if (seen) continue;
      auto local = rel.empty() ? root / slug->second : root / slug->second / rel;
      out.push_back(MirrorSource{mirror.source_device_id, RootCfg{path_text(local), rel, kind, "rw", true}});
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return text::repair_utf8(path.native()); }

}  // namespace ostrel::session
