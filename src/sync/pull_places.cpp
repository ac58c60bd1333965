#include "sync/pull_places.h"

#include "platform/text.h"
#include "session/folder_ops.h"
#include "session/hashing.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

namespace ostrel::sync {
namespace fs = std::filesystem;

std::optional<fs::path> target_base(const session::SyncConfig& cfg, const session::Node& node) {
  if (cfg.device_id && node.device_id == *cfg.device_id) {
    auto match = session::root_for_rel(cfg.roots, node.path);
    if (!match) return std::nullopt;
    fs::path root(match->root->local_path);
    return match->root->kind == "file" ? root.parent_path() : root;
  }
  return session::mirror_root(cfg);
}

std::optional<fs::path> node_place(const session::SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs,
                                   const session::Node& node) {
  auto target = session::local_target(cfg, slugs, node);
  if (!target) return std::nullopt;
  auto base = target_base(cfg, node);
  if (!base) return std::nullopt;
  target = with_original_names(*base, *target);
  if (reached_through_link(*base, *target)) return std::nullopt;
  return target;
}

bool reached_through_link(const fs::path& base, const fs::path& target) {
  const fs::path relative = target.lexically_normal().lexically_relative(base.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return true;
  fs::path at = base;
  auto last = std::prev(relative.end());
  for (auto part = relative.begin(); part != last; ++part) {
    at /= *part;
    std::error_code ec;
    if (fs::symlink_status(at, ec).type() == fs::file_type::symlink) return true;
  }
  return false;
}

std::optional<fs::path> file_in_the_way(const fs::path& base, const fs::path& target) {
  const fs::path relative = target.lexically_normal().lexically_relative(base.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  fs::path at = base;
  auto last = std::prev(relative.end());
  for (auto part = relative.begin(); part != last; ++part) {
    at /= *part;
    std::error_code ec;
    const auto type = fs::symlink_status(at, ec).type();
    if (type == fs::file_type::regular) return at;
    if (type != fs::file_type::directory) return std::nullopt;
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> move_aside(const fs::path& file) {
  constexpr std::size_t kNameMax = 255;
  const std::string name = file.filename().native();
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16;
  const std::string extension = has_extension ? name.substr(dot) : "";
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  for (int n = 1; n < 100; ++n) {
    const std::string tag = n == 1 ? " (çakışma)" : " (çakışma " + std::to_string(n) + ")";
    std::string kept = stem;
    const std::size_t room = kNameMax - tag.size() - extension.size();
    if (kept.size() > room) {
      kept.resize(room);
      while (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0x80)
        kept.pop_back();  // a cut letter
      if (!kept.empty() && static_cast<unsigned char>(kept.back()) >= 0xC0) kept.pop_back();
    }
    const fs::path aside = file.parent_path() / (kept + tag + extension);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  }
  return std::unexpected(std::string(std::strerror(EEXIST)));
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

bool remove_empty_folders(const fs::path& folder) {
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return false;
  std::vector<fs::path> folders{folder};
  for (fs::recursive_directory_iterator walk(folder, ec); !ec && walk != fs::recursive_directory_iterator();
       walk.increment(ec)) {
    std::error_code type_ec;
    if (walk->symlink_status(type_ec).type() != fs::file_type::directory) return false;
    folders.push_back(walk->path());
  }
  if (ec) return false;
  // The walk lists every folder before what it holds, so the reverse order empties from the bottom.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (::rmdir(it->c_str()) != 0) return false;
  return true;
}

TreeRemoval remove_synced_tree(IndexDb& db, std::int64_t ns, std::string_view rel, const fs::path& folder,
                               const std::set<fs::path>& kept) {
  TreeRemoval result;
  std::error_code ec;
  // A link in the folder's place is not the synced folder: nothing below it is ours to remove.
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return result;

  std::vector<fs::path> folders{folder};
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    const fs::directory_entry& entry = *walk;
    std::error_code type_ec;
    const auto type = entry.symlink_status(type_ec).type();
    if (type == fs::file_type::directory) {
      folders.push_back(entry.path());
      continue;
    }
    if (type != fs::file_type::regular) {
      ++result.files_kept;
      continue;
    }
    auto file_rel = to_rel("dir", folder, rel, entry.path());
    auto row = file_rel ? idx_get(db, ns, *file_rel) : std::nullopt;
    bool removed = false;
    if (row) {
      auto digest = session::hash_file(entry.path());
      std::error_code remove_ec;
      removed = digest && digest->hash == row->hash && fs::remove(entry.path(), remove_ec);
    }
    if (removed) {
      idx_del(db, ns, *file_rel);
      ++result.files_removed;
    } else {
      ++result.files_kept;
    }
  }
  // Rows of files below the folder that are already gone here would later pass for content still present.
  const std::string prefix = std::string(rel) + "/";
  for (const auto& [row_rel, row] : idx_list_prefix(db, ns, rel)) {
    if (!row_rel.starts_with(prefix)) continue;  // the prefix match is looser than a path's
    if (session::nothing_at(folder / row_rel.substr(prefix.size()))) idx_del(db, ns, row_rel);
  }
  // Deepest first, so that a folder emptied by the removal of its subfolders goes too.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const auto& f : folders) {
    if (kept.contains(f.lexically_normal())) continue;
    std::error_code remove_ec;
    if (fs::is_empty(f, remove_ec) && !remove_ec) fs::remove(f, remove_ec);
  }
  return result;
}

std::optional<PlaceProblem> leave_old_places(IndexDb& db, const session::SyncConfig& cfg,
                                             const std::map<std::int64_t, std::string>& slugs, std::int64_t ns,
                                             std::int64_t node_id, std::string_view path) {
  for (const auto& [rel, row] : idx_list_by_node(db, ns, node_id)) {
    if (rel == path) continue;
    auto place = node_place(cfg, slugs, session::Node{ns, rel});
    if (!place) continue;
    std::error_code ec;
    if (fs::symlink_status(*place, ec).type() == fs::file_type::regular) {
      auto digest = session::hash_file(*place);
      // Unreadable now, or edited here: the edit is this device's, sent by the next scan like any edit.
      if (!digest || digest->hash != row.hash) continue;
      if (!fs::remove(*place, ec) && ec) return PlaceProblem{*place, ec.message()};
    }
    idx_del(db, ns, rel);
  }
  return std::nullopt;
}

}  // namespace ostrel::sync
