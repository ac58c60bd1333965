#include "sync/committer.h"

#include "session/client.h"
#include "session/config_file.h"
#include "session/folder_ops.h"
#include "session/hashing.h"
#include "session/layout.h"
#include "sync/blocks.h"
#include "sync/pull_places.h"
#include "sync/status_events.h"

#include <glib.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace ostrel::sync {
namespace {

std::string last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string key_of(std::int64_t ns, std::string_view path) { return std::to_string(ns) + '\n' + std::string(path); }

// A move the service refused because another node lives at the new name (made elsewhere before this
// device pulled it): the service stored nothing, and the file keeps its old name there. The renamed file
// here gives way under a conflict name, and the old name's row stays: the next scan pairs the two and
// sends the move to the free name, and the other node's file comes to its name with the next pull. Taken
// as made, the move dropped the old name's row and gave the new name the other node's id: that pull
// then replaced the renamed file with the other node's, and the file under the old name never came back.
// False when this is not such a move, or when the file cannot give way (it is then recorded as before).
bool refused_move_gave_way(IndexDb& index, const session::SyncConfig& cfg,
                           const std::map<std::int64_t, std::string>& slugs, std::int64_t ns, const PendingChange& p,
                           const CommitResult& r) {
  if (r.status != "conflict" || !p.change.moved_from || r.version_id || !r.node_id) return false;
  // The node the service names is the moved one when the move was refused for an edit made elsewhere.
  for (const auto& [rel, row] : idx_list_by_node(index, ns, *r.node_id))
    if (rel == *p.change.moved_from) return false;
  auto place = node_place(cfg, slugs, session::Node{ns, r.path});
  if (!place || *place != p.local) return false;
  auto aside = move_aside(p.local);
  if (!aside) return false;
  g_info("sync: taşıma reddedildi, kenara alındı %s → %s", session::path_text(p.local).c_str(),
         session::path_text(*aside).c_str());
  return true;
}

}  // namespace

std::expected<void, std::string> commit_pending(App& app, session::SyncState& state, IndexDb& index,
                                                std::vector<PendingChange> pending, std::int64_t device_id,
                                                std::stop_token stop) {
  const auto queued = static_cast<std::uint64_t>(pending.size());
  set_status(app, state, [&](session::Status& s) {
    s.state = "syncing";
    s.queued = queued;
  });

  std::optional<session::ServerClient> server;
  {
    std::lock_guard lock(state.mutex);
    auto built = session::client(state.inner);
    if (!built) return std::unexpected(built.error());
    server.emplace(std::move(*built));
  }

  // Blocks the service lacks: checked once per distinct digest, uploaded once per pass.
  std::vector<std::string> wanted;
  {
    std::unordered_set<std::string> distinct;
    for (const auto& p : pending) {
      if (p.moved_unchanged) continue;
      for (const auto& b : p.blocks)
        if (distinct.insert(b).second) wanted.push_back(b);
    }
  }
  std::unordered_set<std::string> missing;
  if (!wanted.empty()) {
    auto answer = check_blocks(*server, wanted);
    if (!answer) return std::unexpected(answer.error());
    missing.insert(answer->begin(), answer->end());
  }

  std::vector<bool> dropped(pending.size(), false);
  for (std::size_t i = 0; i < pending.size() && !missing.empty(); ++i) {
    const PendingChange& p = pending[i];
    if (p.moved_unchanged) continue;
    const std::size_t count = p.blocks.size();
    for (std::size_t n = 0; n < count; ++n) {
      if (!missing.contains(p.blocks[n])) continue;
      if (stop.stop_requested()) return std::unexpected(std::string(kPassStopped));
      set_status(app, state, [&](session::Status& s) {
        s.transferring = session::Transfer{
            last_component(p.change.path),
            static_cast<float>((static_cast<double>(n) + 0.5) / static_cast<double>(std::max<std::size_t>(count, 1))),
            "up"};
      });
      auto bytes = session::read_block(p.local, n);
      if (!bytes) return std::unexpected(bytes.error().message());
      // The file changed after it was hashed: these bytes are not the block the change names. The change
      // waits for the next pass, which hashes the new content.
      if (session::sha256_hex(*bytes) != p.blocks[n]) {
        dropped[i] = true;
        break;
      }
      if (auto stored = store_block(*server, p.blocks[n], std::move(*bytes)); !stored)
        return std::unexpected(stored.error());
      missing.erase(p.blocks[n]);
    }
  }
  set_status(app, state, [](session::Status& s) { s.transferring.reset(); });

  // One group per namespace, changes in list order inside each.
  std::map<std::int64_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < pending.size(); ++i)
    if (!dropped[i]) groups[pending[i].ns].push_back(i);
  struct Answered {
    std::int64_t ns;
    CommitResult result;
    std::int64_t seq;  // the feed position the commit's answer reported
  };
  std::vector<Answered> results;
  for (const auto& [ns, members] : groups) {
    const std::optional<std::int64_t> target = ns == device_id ? std::nullopt : std::optional(ns);
    for (std::size_t at = 0; at < members.size(); at += kCommitBatch) {
      if (stop.stop_requested()) return std::unexpected(std::string(kPassStopped));
      std::vector<Change> batch;
      for (std::size_t k = at; k < std::min(members.size(), at + kCommitBatch); ++k)
        batch.push_back(pending[members[k]].change);
      auto answer = commit(*server, target, batch);
      if (!answer) return std::unexpected(answer.error());
      for (auto& r : answer->results) results.push_back({ns, std::move(r), answer->seq});
    }
  }

  std::unordered_map<std::string, std::size_t> by_path;
  for (std::size_t i = 0; i < pending.size(); ++i)
    if (!dropped[i]) by_path.emplace(key_of(pending[i].ns, pending[i].change.path), i);
  std::vector<session::ConflictInfo> conflicts;
  session::SyncConfig cfg;
  std::map<std::int64_t, std::string> slugs;
  {
    std::lock_guard lock(state.mutex);
    cfg = state.inner.cfg;
    slugs = state.inner.slugs;
  }
  {
    IndexBatch batch(index);
    for (const auto& [ns, r, seq] : results) {
      if (r.status != "ok" && r.status != "conflict") continue;
      if (auto it = by_path.find(key_of(ns, r.path)); it != by_path.end()) {
        const PendingChange& p = pending[it->second];
        if (refused_move_gave_way(index, cfg, slugs, ns, p, r)) continue;
        if (p.change.moved_from) idx_del(index, ns, *p.change.moved_from);
        if (p.change.is_delete.value_or(false)) {
          idx_del(index, ns, r.path);
        } else if (r.version_id || !session::nothing_at(p.local)) {
          // Written even when the file is gone by now (deleted or moved while its commit was on the way):
          // the next scan then finds the committed version gone and sends its deletion or its move. Without
          // the row, or with the row of the version before, that scan had nothing to delete or named a
          // version the service no longer holds as the head, and the service kept the file for good. An
          // answer without a version (a refused move) stored nothing: a row for a file gone would send a
          // deletion that names no version.
          idx_put(index, ns, r.path,
                  IndexRow{p.size, p.mtime, p.change.hash.value_or(""), r.version_id, join_blocks(p.blocks)},
                  r.node_id);
          // The service placed the content on a node that this device still holds under another path:
          // the node moved there elsewhere, as when this device took the new name for a file of its
          // own before it pulled the move (a conflict on the moved node). The old copy is what the
          // service moved; the pull would pass that move by as older than this commit.
          if (r.node_id && r.version_id) {
            if (auto stuck = leave_old_places(index, cfg, slugs, ns, *r.node_id, r.path))
              g_info("sync: eski yer temizlenemedi %s: %s", session::path_text(stuck->path).c_str(),
                     stuck->reason.c_str());
          }
        }
      }
      if (r.status == "conflict")
        conflicts.push_back({r.node_id.value_or(0), r.path, ns, r.version_id.value_or(0), r.head_version_id.value_or(0),
                             session::now_iso(), seq});
    }
    batch.commit();
  }

  std::vector<session::ConflictInfo> recorded;
  {
    std::lock_guard lock(state.mutex);
    auto& list = state.inner.conflicts;
    for (auto& c : conflicts) {
      if (std::any_of(list.begin(), list.end(),
                      [&](const session::ConflictInfo& known) { return known.path == c.path; }))
        continue;
      list.push_back(c);
      recorded.push_back(std::move(c));
    }
    session::save_cfg(state.inner.dir, state.inner.cfg);
  }
  for (const auto& c : recorded) emit_conflict(app, c);

  set_status(app, state, [](session::Status& s) {
    s.state = "idle";
    s.queued = 0;
    s.error.reset();
    s.last_sync_at = session::now_iso();
  });
  emit_changed(app);
  return {};
}

}  // namespace ostrel::sync
