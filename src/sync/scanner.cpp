#include "sync/scanner.h"

#include "platform/held_folder.h"
#include "platform/rel_path.h"
#include "platform/text.h"
#include "session/hashing.h"
#include "sync/committer.h"
#include "sync/ignore_rules.h"
#include "sync/pull_places.h"
#include "sync/root_guard.h"
#include "sync/status_events.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace ostrel::sync {
namespace {

constexpr std::string_view kTmpSuffix = ".zemlor-tmp";

struct ScanRoot {
  ScanRoot(std::int64_t ns, session::RootCfg root) : ns(ns), root(std::move(root)) {}
  std::int64_t ns = 0;
  session::RootCfg root;
  bool listed = false;  // its metadata could be read and it was walked
  // Held for the pass: the root's folder (the file's folder for a "file" root, and the file's name in it),
  // so that every file is listed and read below the folder the pass began with.
  std::shared_ptr<const held::Folder> folder;
  std::string file_name;
};

// The pass's filter: the dirty paths and their parent folders, as texts. A path lies inside when an
// entry is the path itself, one of its folders, or lies below it.
class Filter {
 public:
  Filter(const std::optional<std::vector<std::filesystem::path>>& dirty, const std::vector<std::string>& retry)
      : all_(!dirty) {
    if (!dirty) return;
    for (const auto& d : *dirty) add(d);
    for (const auto& r : retry) add(r);
  }

  bool contains(const std::string& path) const {
    if (all_) return true;
    // An entry equal to the path or one of its folders.
    std::string_view p = path;
    for (;;) {
      if (entries_.contains(std::string(p))) return true;
      auto slash = p.rfind('/');
      if (slash == std::string_view::npos) break;
      if (slash == 0) return entries_.contains("/");
      p = p.substr(0, slash);
    }
    // An entry below the path.
    std::string below = path + "/";
    auto it = entries_.lower_bound(below);
    return it != entries_.end() && it->starts_with(below);
  }

 private:
  void add(const std::filesystem::path& path) {
    std::string text = trimmed(path.lexically_normal().native());
    entries_.insert(text);
    auto slash = text.rfind('/');
    if (slash != std::string::npos) entries_.insert(slash == 0 ? "/" : text.substr(0, slash));
  }
  static std::string trimmed(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  }
  bool all_;
  std::set<std::string> entries_;
};

// A listed file: its path below the root folder, "/"-separated (its own name for a "file" root), and its
// size, modification time (milliseconds, also before 1970) and identity, read through the folder's
// descriptor as the walk lists it (as find does), which spares the resolution of the whole path a file
// at a time. The absolute path is formed only when the file must be read, so the listing of a large tree
// holds one short text a file.
struct Listed {
  std::string rest;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t ctime = 0;  // the inode's change time, ns
  FileIdentity identity;
};

// The time as the file has it, also before 1970: the commit sends such a time as second 0, but were the
// row to hold 0 as well, every later time before 1970 would look the same, and an edit of the same size
// dated then would never be sent.
std::int64_t stat_time_ms(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

Listed listed(std::string rest, const struct stat& st) {
  return {std::move(rest), static_cast<std::int64_t>(st.st_size), stat_time_ms(st), change_time_ns(st),
          identity_of(st)};
}

// A folder whose listing failed, with the system's error.
struct Unlisted {
  std::string path;
  int error = 0;
};

// Walks a "dir" root: regular files only, links neither followed nor listed, temporary downloads, the
// ignore file and ignored entries dropped, an ignored folder not entered. Every folder is reached from
// the root's held folder without following a link (a folder swapped for a link meanwhile is not
// entered), and its entries are looked at through its own descriptor. Folders whose listing failed are
// noted, so that nothing below them is taken for deleted.
class Walker {
 public:
  // Files outside the filter are not listed: the pass compares nothing of them.
  Walker(const held::Folder& root, IgnoreRules& rules, const Filter& filter, std::vector<Listed>& out,
         std::vector<Unlisted>& failed, std::stop_token stop)
      : root_(root), rules_(rules), filter_(filter), out_(out), failed_(failed), stop_(stop) {}

  void walk(const std::string& folder, const std::string& rest) {
    if (stop_.stop_requested()) return;
    std::vector<std::pair<std::string, std::string>> folders;
    // The folder's descriptor is let go before the walk goes deeper, so that a deep tree holds one.
    if (!list(folder, rest, folders)) return;
    for (auto& [path, child] : folders) walk(path, child);
  }

 private:
  // Lists the files of one folder and gives its folders; false when it cannot be listed.
  bool list(const std::string& folder, const std::string& rest,
            std::vector<std::pair<std::string, std::string>>& folders) {
    auto held = root_.open_below(rest, held::Make::No);
    if (!held) {
      failed_.push_back({folder, held.error()});
      return false;
    }
    auto entries = held->entries();
    if (!entries) {
      failed_.push_back({folder, entries.error()});
      return false;
    }
    for (const auto& entry : *entries) {
      const std::string& name = entry.name;
      if (name.ends_with(kTmpSuffix) || name == kIgnoreFileName) continue;
      if (entry.kind != held::Entry::Kind::Folder && entry.kind != held::Entry::Kind::File) continue;
      std::string child = rest.empty() ? name : rest + "/" + name;
      const bool is_folder = entry.kind == held::Entry::Kind::Folder;
      if (rules_.matcher().ignored(child, is_folder ? ignore::Kind::Directory : ignore::Kind::File)) continue;
      std::string path = folder + "/" + name;
      if (is_folder) {
        folders.emplace_back(std::move(path), std::move(child));
        continue;
      }
      if (!filter_.contains(path)) continue;
      // A file whose metadata cannot be read (gone meanwhile) is skipped, as the comparison would.
      auto st = held->look(name);
      if (!st || !S_ISREG(st->st_mode)) continue;
      out_.push_back(listed(std::move(child), *st));
    }
    return true;
  }

  const held::Folder& root_;
  IgnoreRules& rules_;
  const Filter& filter_;
  std::vector<Listed>& out_;
  std::vector<Unlisted>& failed_;
  std::stop_token stop_;
};

bool below_or_equal(const std::string& folder, const std::string& path) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// Whether one path is a folder of the other: a file that became a folder (or a folder that became a
// file) is not a move of the old one but its deletion followed by the new kind.
bool one_holds_the_other(std::string_view a, std::string_view b) {
  auto holds = [](std::string_view folder, std::string_view path) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
  };
  return holds(a, b) || holds(b, a);
}

Problem unreadable(const std::string& path, const std::string& reason) {
  return {Problem::Side::Scan, path, fmt::format("{}{}: {}", kScanErrorPrefix, path, reason)};
}

struct Vanished {
  std::int64_t ns;
  std::string rel;
  IndexRow row;
  bool taken = false;
};

// Pairs new files with vanished index rows of the same namespace, by whole-content digest first and by
// shared blocks second, through lookups rather than by comparing every pair.
void pair_moves(std::vector<PendingChange>& pending, std::vector<Vanished>& vanished) {
  std::unordered_map<std::string, std::vector<std::size_t>> by_hash;
  std::unordered_map<std::string, std::vector<std::size_t>> by_block;
  std::vector<std::vector<std::string>> pieces(vanished.size());
  for (std::size_t i = 0; i < vanished.size(); ++i) {
    by_hash[key_of(vanished[i].ns, vanished[i].row.hash)].push_back(i);
    if (vanished[i].row.blocks) {
      pieces[i] = split_blocks(*vanished[i].row.blocks);
      std::unordered_set<std::string_view> distinct(pieces[i].begin(), pieces[i].end());
      for (auto b : distinct) by_block[key_of(vanished[i].ns, b)].push_back(i);
    }
  }
  auto take = [&](PendingChange& p, std::size_t i) {
    vanished[i].taken = true;
    p.change.moved_from = vanished[i].rel;
    p.change.base_version_id = vanished[i].row.version_id;
  };
  // Drops the taken entries at the front of a candidate list, so long runs of used sources are skipped
  // once rather than on every look-up.
  auto first_free = [&](std::vector<std::size_t>& list) -> std::optional<std::size_t> {
    std::size_t skip = 0;
    while (skip < list.size() && vanished[list[skip]].taken) ++skip;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(skip));
    if (list.empty()) return std::nullopt;
    return list.front();
  };

  auto may_take = [&](const PendingChange& p, std::size_t i) {
    return !vanished[i].taken && !one_holds_the_other(vanished[i].rel, p.change.path);
  };

  for (auto& p : pending) {
    if (p.change.base_version_id || p.change.is_delete || !p.change.hash) continue;
    if (auto it = by_hash.find(key_of(p.ns, *p.change.hash)); it != by_hash.end()) {
      first_free(it->second);
      auto source = std::ranges::find_if(it->second, [&](std::size_t i) { return may_take(p, i); });
      if (source != it->second.end()) {
        take(p, *source);
        p.moved_unchanged = true;
        continue;
      }
    }
    if (p.blocks.empty()) continue;
    std::unordered_set<std::string_view> mine(p.blocks.begin(), p.blocks.end());
    std::set<std::size_t> candidates;  // ordered, so that a tie goes to the earlier entry
    for (auto b : mine) {
      auto it = by_block.find(key_of(p.ns, b));
      if (it == by_block.end() || !first_free(it->second)) continue;
      for (auto i : it->second)
        if (may_take(p, i)) candidates.insert(i);
    }
    std::optional<std::size_t> best;
    std::size_t best_shared = 0;
    for (auto i : candidates) {
      std::size_t shared = 0;
      for (const auto& piece : pieces[i]) shared += mine.contains(piece) ? 1 : 0;
      if (shared == 0 || 2 * shared < std::max(p.blocks.size(), pieces[i].size())) continue;
      if (shared > best_shared) {
        best = i;
        best_shared = shared;
      }
    }
    if (best) take(p, *best);
  }
}

std::string unsendable_text(const std::vector<std::string>& paths) {
  std::string text = std::string(kUnsendableName) + paths.front();
  if (paths.size() > 1) text += " (+" + std::to_string(paths.size() - 1) + ")";
  return text;
}

// The roots a pass walks, each with the namespace its paths belong to: this device's enabled roots, the
// read-write shared-folder mirrors, and the mirrors of other devices whose folder is there.
std::vector<ScanRoot> roots_to_walk(const ScanSnapshot& snap, std::int64_t own) {
  std::vector<ScanRoot> roots;
  for (const auto& r : snap.cfg.roots)
    if (r.enabled) roots.emplace_back(own, r);
  for (const auto& share : snap.cfg.share_mirrors) {
    auto folder = share_mirror_folder(snap.cfg, share);
    if (!folder) continue;
    roots.emplace_back(share.device_id, session::RootCfg{folder->native(), share.path,
                                                         share.kind == "file" ? "file" : "dir", "rw", true});
  }
  for (const auto& m : snap.mirrors) {
    std::error_code ec;
    if (std::filesystem::exists(m.root.local_path, ec)) roots.emplace_back(m.device_id, m.root);
  }
  return roots;
}

// Whether the file a vanished row names is really not there: nothing at the path, or a folder or a link
// in its place. A plain file that was not listed (ignored now, or made after the walk) is not gone, and
// neither is one that a permission, I/O or stale-mount error hides.
bool gone_from_disk(const std::string& local) {
  struct stat st {};
  if (::lstat(local.c_str(), &st) == 0) return !S_ISREG(st.st_mode);
  return errno == ENOENT || errno == ENOTDIR;
}

// The pending changes with the deletions of the vanished rows that no move took. Each deletion names the
// version it deletes, so that the service refuses it when that version is not the newest (an edit made
// elsewhere wins). A path that changed its kind has the old kind's deletion go before the new kind,
// which lies below it (a file that became a folder) or above it (a folder that became a file); the other
// deletions follow the files found.
std::vector<PendingChange> with_deletions(std::vector<PendingChange> pending, const std::vector<Vanished>& vanished) {
  std::unordered_set<std::string> made, folders_made;
  for (const auto& p : pending) {
    made.insert(key_of(p.ns, p.change.path));
    for (auto slash = p.change.path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = p.change.path.rfind('/', slash - 1))
      folders_made.insert(key_of(p.ns, std::string_view(p.change.path).substr(0, slash)));
  }
  auto kind_changed = [&](std::int64_t ns, const std::string& rel) {
    if (folders_made.contains(key_of(ns, rel))) return true;
    for (auto slash = rel.rfind('/'); slash != std::string::npos && slash > 0; slash = rel.rfind('/', slash - 1))
      if (made.contains(key_of(ns, std::string_view(rel).substr(0, slash)))) return true;
    return false;
  };
  std::vector<PendingChange> first;
  for (const auto& v : vanished) {
    if (v.taken) continue;
    PendingChange p;
    p.ns = v.ns;
    p.change.path = v.rel;
    p.change.base_version_id = v.row.version_id;
    p.change.is_delete = true;
    (kind_changed(v.ns, v.rel) ? first : pending).push_back(std::move(p));
  }
  if (first.empty()) return pending;
  for (auto& p : pending) first.push_back(std::move(p));
  return first;
}

// One pass of scan: walks the roots and compares what it lists with the index, then finds the rows whose
// files vanished, pairs them with new files as moves, and orders the deletions of the rest.
class ScanPass {
 public:
  ScanPass(IndexDb& index, const ScanSnapshot& snap, const std::optional<std::vector<std::filesystem::path>>& dirty,
           std::int64_t own, std::stop_token stop, std::vector<Problem>* problems, std::vector<std::string>* unsendable)
      : index_(index),
        snap_(snap),
        stop_(stop),
        problems_(problems),
        unsendable_(unsendable),
        roots_(roots_to_walk(snap, own)),
        filter_(dirty, snap.retry),
        rows_of_(roots_.size()) {}

  std::vector<PendingChange> run() {
    IndexBatch batch(index_);
    for (std::size_t r = 0; r < roots_.size() && !stop_.stop_requested(); ++r) walk_root(r);
    batch.commit();
    if (stop_.stop_requested()) return std::move(pending_);
    std::vector<Vanished> vanished = collect_vanished();
    pair_moves(pending_, vanished);
    note_unlisted_folders();
    return with_deletions(std::move(pending_), vanished);
  }

 private:
  // What the pass keeps of an index row below a root: only what the unchanged test needs and the marks
  // of the pass; a row's full record is read again for the few files that changed or vanished.
  struct Known {
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::optional<std::int64_t> ctime;
    bool versioned = false;
    bool seen = false;       // listed under some root of its namespace in this pass
    bool collected = false;  // already taken for vanished
  };
  using KnownRows = std::unordered_map<std::string, Known>;  // by rel: a listed file needs no key of its own

  // Reads the root's index rows, lists its files and compares each with its row. A root whose folder
  // cannot be read is not listed, and tells nothing of its rows.
  void walk_root(std::size_t r) {
    ScanRoot& sr = roots_[r];
    std::string base = std::filesystem::path(sr.root.local_path).lexically_normal().native();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (!hold_root(sr, base)) return;
    sr.listed = true;
    KnownRows& known_here = known_[sr.ns];
    idx_each_prefix(index_, sr.ns, sr.root.rel_path, [&](std::string_view rel, IndexRow&& row) {
      auto [it, added] =
          known_here.try_emplace(std::string(rel), Known{row.size, row.mtime, row.ctime, row.version_id.has_value()});
      rows_of_[r].push_back(&it->first);
    });
    for (const auto& file : list_files(sr, base)) {
      if (stop_.stop_requested()) break;
      compare(sr, base, file, known_here);
    }
  }

  // Opens the root's folder for the pass. Its own way is the user's choice and followed as it stands,
  // the way to a "file" root's file included (below the mirror root, only the way to the mirror root);
  // below it nothing is. False when it cannot be read.
  static bool hold_root(ScanRoot& sr, const std::string& base) {
    std::filesystem::path folder = base;
    if (sr.root.kind == "file") {
      std::error_code ec;
      const auto file = std::filesystem::canonical(base, ec);
      if (ec) return false;
      folder = file.parent_path();
      sr.file_name = file.filename().native();
    }
    // A mirror's folder is reached from the held mirror root, never through a folder swapped in its way.
    auto held = open_base(folder, held::Make::No);
    if (!held) return false;
    sr.folder = std::make_shared<const held::Folder>(std::move(*held));
    return true;
  }

  // The files of the root inside the filter: the file itself for a "file" root, else the walk.
  std::vector<Listed> list_files(const ScanRoot& sr, const std::string& base) {
    std::vector<Listed> files;
    if (sr.root.kind == "file") {
      if (!filter_.contains(base)) return files;
      if (auto st = sr.folder->look(sr.file_name); st && S_ISREG(st->st_mode)) files.push_back(listed("", *st));
    } else {
      IgnoreRules rules = build_ignore(ignore_folder(sr.root.kind, base), snap_.ignore);
      Walker(*sr.folder, rules, filter_, files, failed_, stop_).walk(base, "");
    }
    return files;
  }

  // A listed file against its row: nothing when size and time are the row's, else it is hashed.
  void compare(const ScanRoot& sr, const std::string& base, const Listed& file, KnownRows& known_here) {
    auto path_of = [&] { return file.rest.empty() ? base : base + "/" + file.rest; };
    if (sr.root.kind == "file") {
      rel_ = sr.root.rel_path;
    } else if (!rel_below(rel_, sr.root.rel_path, file.rest)) {
      if (unsendable_) unsendable_->push_back(path_of());
      return;
    }
    auto it = known_here.find(rel_);
    if (it != known_here.end()) it->second.seen = true;
    // Size and times as recorded: the content is the row's. The change time counts too, as a rewrite can
    // put the old size and modification time back (tools that keep times, a restore).
    if (it != known_here.end() && it->second.versioned && it->second.size == file.size &&
        it->second.mtime == file.mtime && it->second.ctime == file.ctime)
      return;
    std::optional<IndexRow> row = idx_get(index_, sr.ns, rel_);
    if (row && row->version_id && row->size == file.size && row->mtime == file.mtime && row->ctime == file.ctime)
      return;
    const LocalSource source{sr.folder, sr.root.kind == "file" ? sr.file_name : file.rest, file.identity};
    hash_changed(sr.ns, path_of(), source, file, row);
  }

  // A file whose size or time differs from its row: a pending change, unless its content is the row's
  // (touched only: the row takes the new size and time).
  // The file is read through the pass's held folder, and only while it is the file the walk listed.
  void hash_changed(std::int64_t ns, const std::string& path, const LocalSource& source, const Listed& file,
                    const std::optional<IndexRow>& row) {
    struct stat opened {};
    auto fd = open_source(source, &opened);
    std::expected<session::HashResult, int> hashed = std::unexpected(fd ? 0 : fd.error());
    if (fd) {
      auto read = session::hash_fd(fd->get());
      hashed = read ? std::expected<session::HashResult, int>(std::move(*read)) : std::unexpected(read.error().value());
    }
    if (!hashed) {
      // Not in step while it cannot be read: shown, and tried again by every pass until it can.
      if (problems_ && hashed.error() != ENOENT) problems_->push_back(unreadable(path, source_error(hashed.error())));
      return;
    }
    if (row && row->version_id && row->hash == hashed->hash) {
      idx_put(index_, ns, rel_,
              IndexRow{file.size, file.mtime, hashed->hash, row->version_id, join_blocks(hashed->blocks), file.ctime});
      return;
    }
    PendingChange p;
    p.ns = ns;
    p.change.path = rel_;
    p.change.size = hashed->size;
    p.change.hash = hashed->hash;
    p.change.blocks = hashed->blocks;
    p.change.mtime =
        session::iso_from_seconds(opened.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(opened.st_mtim.tv_sec));
    if (row) p.change.base_version_id = row->version_id;
    p.local = path;
    p.source = source;
    p.blocks = std::move(hashed->blocks);
    p.size = file.size;
    p.mtime = file.mtime;
    p.ctime = file.ctime;
    pending_.push_back(std::move(p));
  }

  // The rows whose files are gone, once every root is walked: a row seen under any root of its namespace
  // is not gone, and only a root that was walked, inside the filter and outside every folder whose
  // listing failed, can tell that a file is.
  std::vector<Vanished> collect_vanished() {
    std::vector<Vanished> vanished;
    std::unordered_map<std::int64_t, std::vector<session::RootCfg>> roots_by_ns;
    for (const auto& sr : roots_) roots_by_ns[sr.ns].push_back(sr.root);
    for (std::size_t r = 0; r < roots_.size(); ++r) {
      if (!roots_[r].listed) continue;
      const std::int64_t ns = roots_[r].ns;
      KnownRows& known_here = known_[ns];
      for (const std::string* key : rows_of_[r]) {
        Known& mark = known_here.find(*key)->second;
        if (mark.seen || mark.collected) continue;
        const std::string& rel = *key;
        auto match = session::root_for_rel(roots_by_ns[ns], rel);
        if (!match || !walked(ns, *match->root)) continue;
        std::string local = match->local.lexically_normal().native();
        if (!filter_.contains(local) || below_unlisted(local) || !gone_from_disk(local)) continue;
        auto row = idx_get(index_, ns, rel);
        if (!row) continue;
        mark.collected = true;
        vanished.push_back({ns, rel, std::move(*row)});
      }
    }
    return vanished;
  }

  bool walked(std::int64_t ns, const session::RootCfg& root) const {
    auto owner = std::find_if(roots_.begin(), roots_.end(), [&](const ScanRoot& s) {
      return s.ns == ns && s.root.local_path == root.local_path && s.root.rel_path == root.rel_path;
    });
    return owner != roots_.end() && owner->listed;
  }

  bool below_unlisted(const std::string& local) const {
    return std::any_of(failed_.begin(), failed_.end(),
                       [&](const Unlisted& f) { return below_or_equal(f.path, local); });
  }

  // The folders whose listing failed are out of step until they can be read (one gone meanwhile is not).
  void note_unlisted_folders() {
    if (!problems_) return;
    for (const auto& f : failed_)
      if (f.error != ENOENT) problems_->push_back(unreadable(f.path, std::strerror(f.error)));
  }

  IndexDb& index_;
  const ScanSnapshot& snap_;
  std::stop_token stop_;
  std::vector<Problem>* problems_;
  std::vector<std::string>* unsendable_;
  std::vector<ScanRoot> roots_;
  const Filter filter_;
  std::vector<Unlisted> failed_;  // folders whose listing failed
  // By namespace, then by rel; and each root's rows in index order, as pointers to the keys.
  std::unordered_map<std::int64_t, KnownRows> known_;
  std::vector<std::vector<const std::string*>> rows_of_;
  std::string rel_;  // the listed file's rel, reused from file to file
  std::vector<PendingChange> pending_;
};

}  // namespace

ScanSnapshot snapshot(SyncState& state, std::filesystem::path* data_dir) {
  std::lock_guard lock(state.mutex);
  if (data_dir) *data_dir = state.inner.dir;
  ScanSnapshot snap{state.inner.cfg,
                    state.work.ignore,
                    session::mirror_sources(state.inner.cfg, state.inner.slugs, state.inner.roots_cache),
                    {}};
  for (const auto& p : state.work.problems)
    if (p.side == Problem::Side::Scan) snap.retry.push_back(p.path);
  return snap;
}

std::optional<std::filesystem::path> share_mirror_folder(const session::SyncConfig& cfg,
                                                         const session::ShareMirrorCfg& share) {
  if (!share.enabled || share.mode != "rw") return std::nullopt;
  if (!rel_path::is_single_name(share.owner_username) || !rel_path::is_single_name(share.device_slug) ||
      !rel_path::is_contained(share.path))
    return std::nullopt;
  return session::mirror_root(cfg) / share.owner_username / share.device_slug / share.path;
}

std::vector<PendingChange> scan(IndexDb& index, const ScanSnapshot& snap,
                                const std::optional<std::vector<std::filesystem::path>>& dirty, std::stop_token stop,
                                std::vector<Problem>* problems, std::vector<std::string>* unsendable) {
  if (!snap.cfg.device_id) return {};
  return ScanPass(index, snap, dirty, *snap.cfg.device_id, stop, problems, unsendable).run();
}

std::expected<void, std::string> scan_and_commit(App& app, SyncState& state,
                                                 std::optional<std::vector<std::filesystem::path>> dirty,
                                                 std::stop_token stop) {
  std::filesystem::path dir;
  ScanSnapshot snap = snapshot(state, &dir);
  if (!snap.cfg.device_id) return {};
  auto index = db(dir);
  if (!index) return std::unexpected(index.error());
  std::vector<Problem> problems;
  std::vector<std::string> unsendable;
  auto pending = scan(*index, snap, dirty, stop, &problems, &unsendable);
  if (stop.stop_requested()) return std::unexpected(std::string(kPassStopped));
  // A folder that is not the one it was, or lost all its files at once, sends nothing (see root_guard.h).
  {
    std::vector<GuardedRoot> guarded;
    for (auto& sr : roots_to_walk(snap, *snap.cfg.device_id)) guarded.push_back({sr.ns, std::move(sr.root)});
    hold_roots(state, *index, guarded, pending, problems);
  }
  // A name that cannot be sent stays shown until it is renamed, whatever later pulls report; its path is
  // part of every pass until then, like an unreadable file's.
  for (const auto& path : unsendable)
    problems.push_back({Problem::Side::Scan, path, std::string(kUnsendableName) + path});
  // Every earlier problem lay inside this pass (its paths are in the filter), so these replace them.
  set_problems(app, state, Problem::Side::Scan, std::move(problems));
  if (!pending.empty()) {
    auto committed = commit_pending(app, state, *index, std::move(pending), *snap.cfg.device_id, stop);
    if (!committed) return committed;
  }
  // Everything else is sent; the files that cannot be are named, so that the user can rename them.
  if (!unsendable.empty()) return std::unexpected(unsendable_text(unsendable));
  return {};
}

}  // namespace ostrel::sync
