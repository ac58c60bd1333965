#include "sync/puller.h"

#include "platform/service_answer.h"
#include "session/client.h"
#include "session/config_file.h"
#include "session/folder_ops.h"
#include "session/hashing.h"
#include "session/layout.h"
#include "sync/assembly.h"
#include "sync/fetch_ahead.h"
#include "sync/index.h"
#include "sync/index_state.h"
#include "sync/local_source.h"
#include "sync/node_change.h"
#include "sync/pull_places.h"
#include "sync/pull_retries.h"
#include "sync/status_events.h"
#include "sync/stop_link.h"

#include <glib.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace ostrel::sync {
namespace fs = std::filesystem;
namespace {

using Fail = std::unexpected<std::string>;

constexpr int kPageSize = 500;
// How long a page's index transaction stays open before its rows are committed and a new one begins.
constexpr std::chrono::milliseconds kBatchAge{500};

bool is_2xx(const http::Response& r) { return r.status >= 200 && r.status <= 299; }

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool folder_in_the_way(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// The root lists of the mirrored devices, fetched anew at every pull. A device whose list cannot be had
// is entered with an empty list when none is known yet: its mirrors place nothing until a later pull
// succeeds, exactly as without an entry, but the entry keeps the engine from taking an empty cache for a
// first pull still to come, which it would try again every second while the service is away.
void refresh_roots(SyncState& state, session::ServerClient& client, const StopLink& link) {
  std::vector<std::int64_t> sources;
  {
    std::lock_guard lock(state.mutex);
    for (const auto& mirror : state.inner.cfg.mirrors)
      if (mirror.enabled && std::ranges::find(sources, mirror.source_device_id) == sources.end())
        sources.push_back(mirror.source_device_id);
  }
  for (std::int64_t id : sources) {
    auto answer = client.send(link.get(fmt::format("/api/sync/devices/{}/roots", id)));
    std::optional<std::vector<session::RootCfg>> roots;
    if (answer && is_2xx(*answer)) {
      if (auto doc = service_answer::parse_ordered(answer->body))
        if (auto list = decode_json<std::vector<session::RootCfg>>(*doc)) roots = std::move(*list);
    }
    std::lock_guard lock(state.mutex);
    if (roots) state.inner.roots_cache[id] = std::move(*roots);
    else state.inner.roots_cache.try_emplace(id);
  }
}

// The device slugs, asked for while none is known or while a mirrored device has none (a device that
// joined after the table was read would otherwise fill "device-<id>" and move once its slug is known);
// whatever the answer's status.
void refresh_slugs(SyncState& state, session::ServerClient& client, const StopLink& link) {
  {
    std::lock_guard lock(state.mutex);
    const auto& slugs = state.inner.slugs;
    bool wanted = slugs.empty();
    for (const auto& mirror : state.inner.cfg.mirrors)
      if (mirror.enabled && !slugs.contains(mirror.source_device_id)) wanted = true;
    if (!wanted) return;
  }
  auto answer = client.send(link.get("/api/sync/devices"));
  if (!answer) return;
  auto doc = service_answer::parse_ordered(answer->body);
  if (!doc || !doc->is_array()) return;
  std::lock_guard lock(state.mutex);
  for (const auto& device : *doc) {
    if (!device.is_object()) continue;
    auto id = device.find("id");
    auto slug = device.find("slug");
    if (id == device.end() || slug == device.end() || !slug->is_string()) continue;
    auto value = decode_json<std::int64_t>(*id);
    if (value) state.inner.slugs[*value] = slug->get<std::string>();
  }
}

// What a page is applied with: copies taken together under the lock when the page has arrived.
struct PageView {
  session::SyncConfig cfg;
  std::map<std::int64_t, std::string> slugs;
  std::map<std::int64_t, std::vector<session::RootCfg>> roots_cache;
  fs::path dir;
};

// Applies the changes of one page (or the waiting changes of earlier pulls) in order.
class PageApplier {
 public:
  // `catching_up`: the index may lag behind what an earlier run of this device placed or committed.
  PageApplier(FetchContext& ctx, const PageView& view, std::int64_t own, const std::vector<NodeChange>& changes,
              bool catching_up = false)
      : ctx_(ctx),
        view_(view),
        own_(own),
        catching_up_(catching_up),
        kept_(kept_folders(view.cfg, view.slugs, view.roots_cache)) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (!changes[i].is_deleted && !changes[i].is_dir()) last_live_[changes[i].id] = i;
      if (changes[i].author_device_id == own_) last_own_[changes[i].id] = i;
    }
  }

  // The change at position `at` of the page.
  std::expected<Applied, std::string> apply(const NodeChange& c, std::size_t at) {
    ctx_.at = at;
    const bool own_commit = c.author_device_id == own_ && c.device_id == own_;
    if (own_commit) {
      // This device's own commit coming back. While the index may lag behind, it may be a commit whose
      // answer never reached the index: the row is written from the feed.
      if (catching_up_) {
        adopt_own_commit(c);
        return Applied{};
      }
      // Passed by only where this device holds it. A commit that neither the index nor the file here
      // knows (a data folder or a home restored from a backup made before it) comes as any change does,
      // or this device would keep the older version for good.
      if (holds_own_commit(c)) return Applied{};
      note(fmt::format("sync: bu cihazın burada olmayan kendi sürümü geliyor {}", c.path));
    }
    // The service took a commit of this device for the node after this entry, so the entry is history
    // that this device's file already supersedes: a device coming back with an edit of a file that was
    // meanwhile overwritten and deleted elsewhere commits it (reviving the file) before it pulls, and the
    // older overwrite and deletion it then meets must neither replace nor remove that edit.
    if (auto own = last_own_.find(c.id); own != last_own_.end() && own->second > at) return Applied{};
    // The committer records the conflicts of this device's own commits from their answers.
    if (c.has_conflict && synced_tree(c.device_id) && !own_commit) record_conflict(c);
    if (!c.has_conflict) settle_conflict(c);
    auto target = place(c.device_id, c.path);
    if (!target) return Applied{};
    if (c.is_dir()) return apply_folder(c, *target);
    if (c.is_deleted) return apply_deleted_file(c, *target, at);
    return apply_live_file(c, *target);
  }

  // The versions of the page worth fetching ahead: small live files that come to a place where nothing
  // stands yet and that the index knows nowhere (a first sync's files). A path or node the page names
  // twice is left to the ordinary fetch. Only saves waiting: whatever is fetched ahead is used only when
  // the change, applied in order, asks for that version's content, and is checked like any other.
  std::vector<FetchAhead::Wanted> worth_fetching_ahead(const std::vector<NodeChange>& changes) const {
    std::map<std::pair<std::int64_t, std::string>, int> paths;
    std::map<std::int64_t, int> nodes;
    for (const auto& c : changes) {
      ++paths[{c.device_id, c.path}];
      ++nodes[c.id];
    }
    std::vector<FetchAhead::Wanted> wanted;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const NodeChange& c = changes[i];
      if (c.is_dir() || c.is_deleted || !c.hash || !c.version_id || !c.size || *c.size > kAheadMaxBytes) continue;
      if (c.author_device_id == own_ && c.device_id == own_) continue;
      if (paths[{c.device_id, c.path}] != 1 || nodes[c.id] != 1) continue;
      auto target = place(c.device_id, c.path);
      if (!target || !session::nothing_at(*target)) continue;
      if (idx_get(ctx_.db, c.device_id, c.path) || idx_get_by_node(ctx_.db, c.device_id, c.id)) continue;
      wanted.push_back({i, *c.version_id, *c.size});
    }
    return wanted;
  }

 private:
  // A version of this device's own tree that the service took from it, met while the index may lag
  // behind: an earlier run ended after the service took the commit and before the answer's rows were
  // written. Without the row the scan would send the file again as new content, and the service would
  // keep it as a conflict with the version it already holds. The row is written as the committer would
  // have: for the committed content, so that an edit made since goes with this version as its base.
  // A row that already knows this version or a later one is left as it is; so is a conflict side (its own
  // version is not in the entry) and anything that is not a file here.
  void adopt_own_commit(const NodeChange& c) {
    if (c.is_dir() || c.is_deleted || c.has_conflict || !c.hash || !c.version_id) return;
    auto target = place(c.device_id, c.path);
    if (!target || !is_plain_file(*target)) return;
    auto row = idx_get(ctx_.db, c.device_id, c.path);
    if (row && row->version_id && *row->version_id >= *c.version_id) return;
    auto local = read_placed(base_of(c.device_id, c.path), *target, &ctx_.places);
    if (!local) return;
    if (local->digest.hash == *c.hash) {
      IndexRow known{static_cast<std::int64_t>(local->digest.size),
                     mtime_of(local->st),
                     *c.hash,
                     c.version_id,
                     join_blocks(local->digest.blocks),
                     change_time_ns(local->st)};
      idx_put(ctx_.db, c.device_id, c.path, known, c.id);
    } else {
      // The file changed after that commit. A size no file has keeps the unchanged test from ever
      // matching, so the next scan hashes the file and sends the edit.
      idx_put(ctx_.db, c.device_id, c.path, IndexRow{-1, 0, *c.hash, c.version_id, std::nullopt}, c.id);
    }
    note(fmt::format("sync: kesilen işlemin kaydı tamamlandı {}", c.path));
    (void)leave_old_copies(c);
  }

  // Whether this device holds its own commit. A deletion is held where the index knows no file at the
  // path (or one newer than the version deleted). A version is held where the index records it or a
  // later one at the path (whatever became of the file since is this device's own change, which the
  // scanner sends), or the file there holds its content (the row takes the version); where the index
  // knows nothing at the path the file was moved or deleted here after the commit (the feed brings that
  // too), and the commit is held as well. Only a row of an older version says that the index and the
  // file are from before the commit (restored from a backup). Folders are always held.
  bool holds_own_commit(const NodeChange& c) {
    if (c.is_dir()) return true;
    auto row = idx_get(ctx_.db, c.device_id, c.path);
    if (c.is_deleted) return !row || (row->version_id && c.version_id && *row->version_id > *c.version_id);
    if (!c.version_id || !row || !row->version_id || *row->version_id >= *c.version_id) return true;
    if (!c.hash) return true;
    auto target = place(c.device_id, c.path);
    if (!target) return true;
    auto local = read_placed(base_of(c.device_id, c.path), *target, &ctx_.places);
    if (!local || local->digest.hash != *c.hash) return false;
    idx_put(ctx_.db, c.device_id, c.path,
            IndexRow{static_cast<std::int64_t>(local->digest.size), mtime_of(local->st), *c.hash, c.version_id,
                     join_blocks(local->digest.blocks), change_time_ns(local->st)},
            c.id);
    return true;
  }

  // The folder below which the path is joined (see target_base); every write below it goes through held
  // descriptors of its folders (see pull_places.h).
  fs::path base_of(std::int64_t ns, const std::string& path) const {
    return target_base(view_.cfg, session::Node{ns, path}).value_or(fs::path());
  }

  // The local place of a path, or nothing when it has none or would be reached through a linked folder.
  std::optional<fs::path> place(std::int64_t ns, const std::string& path) const {
    const session::Node node{ns, path};
    if (!session::local_target(view_.cfg, view_.slugs, node)) return std::nullopt;
    auto target = node_place(view_.cfg, view_.slugs, node, &ctx_.places);
    if (!target) note(fmt::format("sync: bağlantılı klasör, atlandı {}", path));
    return target;
  }

  // The node is at the change's path now: the copies it left elsewhere here go (see leave_old_places).
  Applied leave_old_copies(const NodeChange& c) {
    if (auto stuck = leave_old_places(ctx_.db, view_.cfg, view_.slugs, c.device_id, c.id, c.path))
      return WriteProblem{stuck->path, stuck->reason};
    return {};
  }

  bool synced_tree(std::int64_t ns) const {
    if (ns == own_) return true;
    for (const auto& m : view_.cfg.mirrors)
      if (m.enabled && m.source_device_id == ns) return true;
    for (const auto& s : view_.cfg.share_mirrors)
      if (s.enabled && s.device_id == ns) return true;
    return false;
  }

  // Once per node: a second report of the same node records and emits nothing. The event goes out after
  // the lock is released, so that a slow listener never holds up the commands.
  void record_conflict(const NodeChange& c) {
    session::ConflictInfo info{c.id, c.path, c.device_id, 0, c.version_id.value_or(0), session::now_iso(), c.seq};
    {
      std::lock_guard lock(ctx_.state.mutex);
      auto& conflicts = ctx_.state.inner.conflicts;
      if (std::ranges::any_of(conflicts, [&](const session::ConflictInfo& known) { return known.node_id == c.id; }))
        return;
      conflicts.push_back(info);
    }
    ctx_.app.emit("sync:conflict", to_json(info));
  }

  // An entry of a listed node without the conflict flag, later in the feed than the conflict, says the
  // service settled it (both kept, or either side taken, from any device or the web page): it leaves the
  // list, and this device's side no longer holds the file against the head. Entries up to the conflict's
  // own position predate it (the head this device had not seen when it committed). Waiting for the page
  // to mark it done instead lets a pull that meets the settled head first pass it by, and the folder
  // then differs from the service for good. The page rereads the list at the pull's end.
  void settle_conflict(const NodeChange& c) {
    {
      std::lock_guard lock(ctx_.state.mutex);
      if (std::erase_if(ctx_.state.inner.conflicts, [&](const session::ConflictInfo& known) {
            return known.node_id == c.id && c.seq > known.since_seq;
          }) == 0)
        return;
    }
    note(fmt::format("sync: çakışma serviste çözüldü {}", c.path));
  }

  Applied apply_folder(const NodeChange& c, const fs::path& target) {
    if (!c.is_deleted) {
      if (auto failed = make_folders(base_of(c.device_id, c.path), target)) return WriteProblem{target, *failed};
      return {};
    }
    if (session::nothing_at(target)) return {};
    auto removal = remove_synced_tree(ctx_.db, c.device_id, c.path, base_of(c.device_id, c.path), target, kept_);
    ctx_.places.forget_folders();
    if (removal.files_kept > 0)
      note(fmt::format("sync: silinen klasörde {} dosya korundu {}", removal.files_kept, c.path));
    return {};
  }

  Applied apply_deleted_file(const NodeChange& c, const fs::path& target, std::size_t at) {
    // The node lives on under another path later in this page, whose entry moves the file. A live entry
    // before the deletion does not count: the node was made or moved and then deleted.
    if (auto live = last_live_.find(c.id); live != last_live_.end() && live->second > at) return {};
    // Copies of the node under paths it left before this deletion are gone with it.
    if (auto stuck = leave_old_copies(c)) return stuck;
    auto row = idx_get(ctx_.db, c.device_id, c.path);
    if (!row) return {};
    // The file here is this device's side of an open conflict: the deletion named the head, and nobody
    // who saw the side deleted it. The side wins over the deletion, as an edit does, and goes to the
    // service again as the file: its row forgets the version (the service keeps it only beside a head
    // that is gone), so that the scan sends it, and the conflict it belonged to is over. Kept with its
    // version, the row would make every scan take the file for unchanged: here for good, gone there.
    if (holds_own_conflict(c, *row) && is_plain_file(target)) {
      IndexRow unsent = *row;
      unsent.version_id.reset();
      idx_del(ctx_.db, c.device_id, c.path);
      idx_put(ctx_.db, c.device_id, c.path, unsent, c.id);
      {
        std::lock_guard lock(ctx_.state.mutex);
        std::erase_if(ctx_.state.inner.conflicts,
                      [&](const session::ConflictInfo& known) { return known.node_id == c.id; });
        ctx_.state.work.dirty[target] = std::chrono::steady_clock::now() - 2 * kSettleAfter;
      }
      note(fmt::format("sync: silinen dosyanın çakışan yerel sürümü geri gönderilecek {}", c.path));
      return {};
    }
    // The file here is a newer version than the one deleted (this device's edit, which the service has
    // kept): the deletion was made without seeing it, and the edit wins.
    if (row->version_id && c.version_id && *row->version_id > *c.version_id) {
      note(fmt::format("sync: daha yeni sürüm korundu {}", c.path));
      return {};
    }
    // Kept with its row while it cannot be removed, so that no scan takes it for a new file.
    if (auto removal = remove_file_holding(base_of(c.device_id, c.path), target, row->hash); !removal)
      return WriteProblem{target, removal.error()};
    idx_del(ctx_.db, c.device_id, c.path);
    return {};
  }

  // A live file: its version put in place, then whatever copy of the node is left at a path it moved
  // away from (the move could not take it along: the new place was taken here, or held edits) goes.
  // That copy is otherwise still the version its row records, and no scan would ever send it again.
  std::expected<Applied, std::string> apply_live_file(const NodeChange& c, const fs::path& target) {
    if (!c.hash || !c.version_id) return Applied{};
    auto placed = place_live_file(c, target);
    if (!placed || *placed) return placed;
    return leave_old_copies(c);
  }

  // The version at its place: nothing to do when the content is here already or this device's side of a
  // conflict holds the place; else the way is cleared and the node's old copy moved here, and what is
  // still missing is fetched.
  std::expected<Applied, std::string> place_live_file(const NodeChange& c, const fs::path& target) {
    const std::int64_t ns = c.device_id;
    auto row = idx_get(ctx_.db, ns, c.path);
    if (content_already_here(c, target, row)) return Applied{};
    // This device's side of an open conflict stays while it is here; once the user has deleted it, the
    // head comes in its place.
    if (row && is_plain_file(target) && holds_own_conflict(c, *row)) {
      note(fmt::format("sync: çakışan yerel sürüm korundu {}", c.path));
      return Applied{};
    }
    if (auto blocked = clear_the_way(c, target)) return blocked;
    // The service holds this file where this device's folder holds files it has live, and no device
    // holds the file (the service made it: a copy kept beside a conflict's head, named as the folder
    // is). Were it left to wait for a device to move it aside, every pull would stop at it for good. The
    // device whose folder it is takes it under a conflict name beside the folder, its row at the
    // service's path: what a device that held the file and moved it aside would have, and the scanner
    // sends it as that move. Only that device does, so that no two devices make a copy each. A folder
    // the sync itself keeps (a root) has no place beside it that the sync sends, so that change waits.
    if (!row && ns == own_ && folder_in_the_way(target) && !kept_.contains(target.lexically_normal()) &&
        holds_synced_files(ns, c.path)) {
      const fs::path aside = free_aside(target);
      note(fmt::format("sync: klasörün yerine gelen dosya kenara alındı {} → {}", session::path_text(target),
                       session::path_text(aside)));
      auto fetched = fetch_version(ctx_, c, base_of(ns, c.path), aside, std::nullopt);
      // The scan that sends the move must look at both places: a scan of the new file alone would send
      // it as a file of its own, and the service would hold the content twice, its node still in the way.
      if (fetched && !*fetched) {
        std::lock_guard lock(ctx_.state.mutex);
        const auto settled = std::chrono::steady_clock::now() - 2 * kSettleAfter;
        ctx_.state.work.dirty[target] = settled;
        ctx_.state.work.dirty[aside] = settled;
      }
      return fetched;
    }
    std::optional<IndexRow> local = row;
    if (auto moved = move_by_node(c, target)) {
      if (moved_copy_settles(c, target, *moved)) return Applied{};
      local = std::move(*moved);
    }
    return fetch_version(ctx_, c, base_of(ns, c.path), target, local);
  }

  // The version's content is here already, as the row or the file says: the row takes the version.
  bool content_already_here(const NodeChange& c, const fs::path& target, const std::optional<IndexRow>& row) {
    if (row && row->hash == *c.hash) {
      IndexRow updated = *row;
      updated.version_id = c.version_id;
      idx_put(ctx_.db, c.device_id, c.path, updated, c.id);
      return true;
    }
    if (!is_plain_file(target)) return false;
    auto local = read_placed(base_of(c.device_id, c.path), target, &ctx_.places);
    if (!local || local->digest.hash != *c.hash) return false;
    IndexRow present{
        c.size.value_or(0),       mtime_of(local->st), *c.hash, c.version_id, join_blocks(local->digest.blocks),
        change_time_ns(local->st)};
    idx_put(ctx_.db, c.device_id, c.path, present, c.id);
    return true;
  }

  // What stands in the way of the file gives way under a conflict name, so that both sides live on; the
  // problem when it cannot.
  Applied clear_the_way(const NodeChange& c, const fs::path& target) {
    const std::int64_t ns = c.device_id;
    // A file of this device stands where the service holds a folder: it gives way (the scanner sends that
    // as a move).
    if (auto base = target_base(view_.cfg, session::Node{ns, c.path}))
      if (auto blocking = file_in_the_way(*base, target, &ctx_.places)) {
        auto aside = move_aside(*base, *blocking);
        if (!aside) return WriteProblem{*blocking, aside.error()};
        note(fmt::format("sync: klasörün yerindeki dosya kenara alındı {} → {}", session::path_text(*blocking),
                         session::path_text(*aside)));
      }
    // A folder stands where the service holds a file, and what it still holds is nothing the service has
    // there: a file made here, this device's side of a conflict whose head was deleted, a file the sync
    // ignores. It gives way as a file in a folder's way does (the scanner sends what it holds under the
    // new name), so that the file can come; left in place, the change would wait for good. A folder
    // holding files the service has live below it stays: the service then holds a file above live files,
    // and it is the file that gives way, on the devices that hold it (were both to give way, each device
    // its own, the two would meet again under the new name, and again). A folder that holds nothing but
    // folders just goes (the version's fetch removes it); a folder the sync itself keeps (a root, the
    // mirror root) never moves.
    if (folder_in_the_way(target) && !kept_.contains(target.lexically_normal()) && !holds_synced_files(ns, c.path) &&
        !remove_empty_folders(base_of(ns, c.path), target)) {
      auto aside = move_aside(base_of(ns, c.path), target);
      if (!aside) return WriteProblem{target, aside.error()};
      note(fmt::format("sync: dosyanın yerindeki klasör kenara alındı {} → {}", session::path_text(target),
                       session::path_text(*aside)));
    }
    return {};
  }

  // The node's old copy, moved here, is the version (its row takes it) or this device's side of a
  // conflict on the node (it stays the side, at the new name); false when the version must still come.
  bool moved_copy_settles(const NodeChange& c, const fs::path& target, const IndexRow& moved) {
    if (moved.hash == *c.hash) {
      IndexRow placed{moved.size, session::mtime_ms(target), moved.hash, c.version_id, moved.blocks};
      idx_put(ctx_.db, c.device_id, c.path, placed, c.id);
      return true;
    }
    if (holds_own_conflict(c, moved)) {
      idx_put(ctx_.db, c.device_id, c.path, moved, c.id);
      note(fmt::format("sync: çakışan yerel sürüm korundu {}", c.path));
      return true;
    }
    return false;
  }

  // Whether the index knows a file below the folder `path` as a version the service holds.
  bool holds_synced_files(std::int64_t ns, const std::string& path) const {
    const std::string below = path + "/";
    bool found = false;
    idx_each_prefix(ctx_.db, ns, path, [&](std::string_view rel, IndexRow&& row) {
      if (!found && row.version_id && rel.starts_with(below)) found = true;
    });
    return found;
  }

  // The row records a version this device committed against another head (the service kept it as a
  // conflict beside the head): the local file is this device's side of an open conflict, and a pull must
  // not replace it with the other side. Told by the node, so that the side stays a side when the node
  // moves elsewhere (the move takes it along).
  bool holds_own_conflict(const NodeChange& c, const IndexRow& row) const {
    if (!row.version_id) return false;
    std::lock_guard lock(ctx_.state.mutex);
    return std::ranges::any_of(ctx_.state.inner.conflicts, [&](const session::ConflictInfo& known) {
      const bool same_node = known.node_id != 0 ? known.node_id == c.id : known.path == c.path;
      return known.device_id == c.device_id && same_node && known.version_id != 0 &&
             known.version_id == *row.version_id;
    });
  }

  // The node moved or was renamed on the service: its old local copy goes to the new place when it is
  // still what its row records and nothing is in the way there. Gives the moved row.
  std::optional<IndexRow> move_by_node(const NodeChange& c, const fs::path& target) {
    // The first row of the node elsewhere whose file is still what the row records.
    std::optional<std::pair<std::string, IndexRow>> known;
    std::optional<fs::path> old;
    for (auto& [rel, row] : idx_list_by_node(ctx_.db, c.device_id, c.id)) {
      if (rel == c.path) continue;
      auto at = place(c.device_id, rel);
      if (!at || !is_plain_file(*at)) continue;
      auto local = read_placed(base_of(c.device_id, rel), *at, &ctx_.places);
      if (!local || local->digest.hash != row.hash) continue;
      known.emplace(std::move(rel), std::move(row));
      old = std::move(at);
      break;
    }
    if (!known) return std::nullopt;
    const auto& [old_rel, old_row] = *known;
    // Empty folders in the way (what a folder that became a file leaves) give way, as they do for a
    // download; left there, they would make the move a download beside a stale copy at the old path.
    if (!move_file(base_of(c.device_id, old_rel), *old, base_of(c.device_id, c.path), target)) return std::nullopt;
    idx_del(ctx_.db, c.device_id, old_rel);
    note(fmt::format("sync: yeniden adlandırıldı {} → {}", old_rel, session::path_text(target)));
    return old_row;
  }

  FetchContext& ctx_;
  const PageView& view_;
  const std::int64_t own_;
  const bool catching_up_;
  const std::set<fs::path> kept_;
  std::map<std::int64_t, std::size_t> last_live_;  // node id -> position of its last live file entry
  std::map<std::int64_t, std::size_t> last_own_;   // node id -> position of the last entry this device wrote
};

// The clients that fetch ahead, each of its own connection: those an earlier page handed back first,
// then new ones; none when they cannot be made.
std::vector<session::ServerClient> ahead_clients(SyncState& state, std::size_t count,
                                                 std::vector<session::ServerClient>& spare) {
  std::vector<session::ServerClient> clients;
  while (clients.size() < count && !spare.empty()) {
    clients.push_back(std::move(spare.back()));
    spare.pop_back();
  }
  std::lock_guard lock(state.mutex);
  while (clients.size() < count) {
    auto made = session::client(state.inner);
    if (!made) return {};
    clients.push_back(std::move(*made));
  }
  return clients;
}

PageView view_of(SyncState& state) {
  std::lock_guard lock(state.mutex);
  return PageView{state.inner.cfg, state.inner.slugs, state.inner.roots_cache, state.inner.dir};
}

// One pull: the feed read page by page from the stored position, each page applied and its position
// stored, then the changes still waiting tried once more.
class Pull {
 public:
  Pull(App& app, SyncState& state, std::stop_token stop) : app_(app), state_(state), stop_(stop), link_(stop) {}

  std::expected<void, std::string> run() {
    {
      std::lock_guard lock(state_.mutex);
      auto made = session::client(state_.inner);
      if (!made) return Fail(made.error());
      client_.emplace(std::move(*made));
      own_ = state_.inner.cfg.device_id;
      since_ = state_.inner.cfg.last_seq;
    }
    if (!own_) return {};
    {
      const PageView view = view_of(state_);
      if (auto swapped = hold_mirror_root(view.dir, session::mirror_root(view.cfg))) return Fail(*swapped);
    }
    refresh_roots(state_, *client_, link_);
    refresh_slugs(state_, *client_, link_);
    for (;;) {
      auto page = next_page();
      if (!page) return Fail(page.error());
      if (auto applied = apply_page(*page); !applied) return applied;
      if (!store_position(*page) || !page->more) break;
      since_ = page->seq;
    }
    if (auto retried = retry_waiting(); !retried) return retried;
    settle_index();
    report_status(app_, state_, [&](session::Status& s) {
      s.state = "idle";
      s.last_sync_at = session::now_iso();
      s.error.reset();
      s.transferring.reset();
      s.last_seq = state_.inner.cfg.last_seq;
    });
    app_.emit("sync:changed", json::object());
    return {};
  }

 private:
  // The page after the position reached.
  std::expected<ChangesResp, std::string> next_page() {
    if (stop_.stop_requested()) return Fail(std::string(kStopped));
    auto answer = client_->send(link_.get(fmt::format("/api/sync/changes?since={}&limit={}", since_, kPageSize)));
    if (stop_.stop_requested()) return Fail(std::string(kStopped));
    if (!answer) return Fail(session::request_error(answer.error()));
    if (!is_2xx(*answer)) return Fail(session::api_err(*answer));
    return decode_changes(answer->body);
  }

  // Applies the page's changes in order, with its small new files fetched ahead, and writes their rows
  // and the conflict sides. A change that could not be written waits for the next pull, and is shown
  // until then.
  std::expected<void, std::string> apply_page(const ChangesResp& page) {
    const PageView view = view_of(state_);
    auto db = sync::db(view.dir);
    if (!db) return Fail(db.error());
    if (!retries_) retries_.emplace(*db);
    if (!catching_up_) catching_up_ = unsettled(*db);
    // The page's rows are committed in batches after its files are placed: a crash in between must not
    // leave placed files that a scan would take for new ones.
    if (!marked_ && !page.changes.empty()) {
      mark_unsettled(*db, "pull");
      marked_ = true;
    }
    FetchContext ctx{app_, state_, *client_, *db, stop_};
    PageApplier applier(ctx, view, *own_, page.changes, *catching_up_);
    std::optional<FetchAhead> ahead;
    if (auto wanted = applier.worth_fetching_ahead(page.changes); wanted.size() > 1) {
      auto clients = ahead_clients(state_, std::min(kAheadLinks, wanted.size()), spare_);
      if (!clients.empty()) {
        ahead.emplace(std::move(clients), std::move(wanted), stop_);
        ctx.ahead = &*ahead;
      }
    }
    // The page's index rows go to disk together rather than with one sync each. A page stopped or failed
    // half-way keeps what it wrote: its files are in place, and the page is read again.
    IndexBatch batch(*db);
    std::expected<void, std::string> applied;
    for (std::size_t i = 0; i < page.changes.size(); ++i) {
      if (stop_.stop_requested()) {
        applied = Fail(std::string(kStopped));
        break;
      }
      const NodeChange& change = page.changes[i];
      if (ahead) ahead->reached(i);
      auto done = applier.apply(change, i);
      if (!done) {
        applied = Fail(done.error());
        break;
      }
      retries_->settle(*db, change, !*done);
      batch.renew(kBatchAge);
    }
    save_sides(state_, *db);
    batch.commit();
    if (!applied) return applied;
    if (ahead)
      for (auto& c : ahead->hand_back()) spare_.push_back(std::move(c));
    return {};
  }

  // Stores the page's position; false when a change of the mirrors during the page set the position back
  // to replay the feed: storing this page's position would skip the newly mirrored files, so the replay it
  // asked for goes first.
  bool store_position(const ChangesResp& page) {
    std::lock_guard lock(state_.mutex);
    if (state_.inner.cfg.last_seq != since_) return false;
    state_.inner.cfg.last_seq = page.seq;
    session::save_cfg(state_.inner.dir, state_.inner.cfg);
    return true;
  }

  // The changes that could not be written, by this pull or an earlier one, are tried once more; what
  // still cannot be written is shown until it can.
  std::expected<void, std::string> retry_waiting() {
    std::vector<Problem> problems;
    if (retries_ && !retries_->empty()) {
      const PageView view = view_of(state_);
      auto db = sync::db(view.dir);
      if (!db) return Fail(db.error());
      FetchContext ctx{app_, state_, *client_, *db, stop_};
      PageApplier applier(ctx, view, *own_, {});
      for (const auto& change : retries_->list(*db)) {
        if (stop_.stop_requested()) return Fail(std::string(kStopped));
        auto applied = applier.apply(change, 0);
        if (!applied) return Fail(applied.error());
        if (*applied)
          problems.push_back(
              {Problem::Side::Pull, session::path_text((*applied)->path),
               fmt::format("{}{}: {}", kPullErrorPrefix, session::path_text((*applied)->path), (*applied)->reason)});
        retries_->settle(*db, change, !*applied);
      }
      save_sides(state_, *db);
    }
    set_problems(app_, state_, Problem::Side::Pull, std::move(problems));
    return {};
  }

  // Every page is applied and its rows are on disk: the index does not lag behind this pull, nor behind
  // an earlier run's (its placed files and its commits are in the feed this pull read).
  void settle_index() {
    if (!marked_ && !catching_up_.value_or(false)) return;
    std::filesystem::path dir;
    {
      std::lock_guard lock(state_.mutex);
      dir = state_.inner.dir;
    }
    if (auto db = sync::db(dir)) clear_unsettled(*db);
  }

  App& app_;
  SyncState& state_;
  std::stop_token stop_;
  const StopLink link_;
  std::optional<session::ServerClient> client_;
  std::optional<std::int64_t> own_;
  std::int64_t since_ = 0;
  std::optional<PullRetries> retries_;
  std::vector<session::ServerClient> spare_;  // fetch-ahead clients of the last page, kept alive
  // Whether an earlier run left the index unsettled (see index_state.h), and whether this pull has marked
  // it so itself, before it placed the first file.
  std::optional<bool> catching_up_;
  bool marked_ = false;
};

}  // namespace

std::expected<void, std::string> pull(App& app, SyncState& state, std::stop_token stop) {
  return Pull(app, state, stop).run();
}

}  // namespace ostrel::sync
