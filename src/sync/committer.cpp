#include "sync/committer.h"

#include "platform/service_answer.h"
#include "session/client.h"
#include "session/config_file.h"
#include "session/folder_ops.h"
#include "session/hashing.h"
#include "session/layout.h"
#include "sync/blocks.h"
#include "sync/index_state.h"
#include "sync/node_change.h"
#include "sync/pull_places.h"
#include "sync/pull_retries.h"
#include "sync/status_events.h"

#include <glib.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace ostrel::sync {
namespace {

std::string last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A file that cannot be opened for one of these reasons is no longer what the scan hashed.
bool changed_since(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == kNotTheListedFile;
}

// A move the service refused because another node lives at the new name (made elsewhere before this
// device pulled it): the service stored nothing, and the file keeps its old name there. The renamed file
// here gives way under a conflict name, and the old name's row stays: the next scan pairs the two and
// sends the move to the free name, and the other node's file comes to its name (see Restore). Taken
// as made, the move would drop the old name's row and give the new name the other node's id: that pull
// would then replace the renamed file with the other node's, and the file under the old name would never
// come back. False when this is not such a move, or when the file cannot give way (it is then recorded
// as any answer is).
bool refused_move_gave_way(IndexDb& index, const session::SyncConfig& cfg,
                           const std::map<std::int64_t, std::string>& slugs, std::int64_t ns, const PendingChange& p,
                           const CommitResult& r) {
  if (r.status != "conflict" || !p.change.moved_from || r.version_id || !r.node_id) return false;
  // The node the service names is the moved one when the move was refused for an edit made elsewhere.
  for (const auto& [rel, row] : idx_list_by_node(index, ns, *r.node_id))
    if (rel == *p.change.moved_from) return false;
  auto place = node_place(cfg, slugs, session::Node{ns, r.path});
  if (!place || *place != p.local) return false;
  auto base = target_base(cfg, session::Node{ns, r.path});
  if (!base) return false;
  auto aside = move_aside(*base, p.local);
  if (!aside) return false;
  g_info("sync: taşıma reddedildi, kenara alındı %s → %s", session::path_text(p.local).c_str(),
         session::path_text(*aside).c_str());
  return true;
}

// The folders above a path, "a/b/c" giving "a/b" and "a".
std::vector<std::string_view> folders_of(std::string_view path) {
  std::vector<std::string_view> out;
  for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0; slash = path.rfind('/', slash - 1))
    out.push_back(path.substr(0, slash));
  return out;
}

// Changes of another kind at a path and the deletions of the old kind there: a file that became a folder
// (the deletion of "a", then "a/x") or a folder that became a file (the deletions below "a", then "a").
// Tells the deletions that some change of the list waits for, and the changes that wait for a deletion.
class KindChanges {
 public:
  explicit KindChanges(const std::vector<const PendingChange*>& changes) {
    for (const auto* p : changes) {
      if (p->change.is_delete.value_or(false)) continue;
      made_.insert(p->change.path);
      for (auto f : folders_of(p->change.path)) folders_made_.insert(std::string(f));
    }
  }
  // A deletion that a change of another kind in the list depends on.
  bool led_by(const PendingChange& deletion) const { return depends(deletion.change.path, made_, folders_made_); }

  // The changes of the list that wait for one of the refused deletions.
  static bool waits_for(const PendingChange& p, const std::set<std::string>& refused,
                        const std::set<std::string>& refused_folders) {
    if (p.change.is_delete.value_or(false)) return false;
    return depends(p.change.path, refused, refused_folders);
  }

 private:
  // Whether `path` is one of `paths`, lies below one of them, or holds one (is among `folders`).
  static bool depends(std::string_view path, const std::set<std::string>& paths, const std::set<std::string>& folders) {
    if (folders.contains(std::string(path))) return true;
    for (auto f : folders_of(path))
      if (paths.contains(std::string(f))) return true;
    return false;
  }
  std::set<std::string> made_, folders_made_;
};

// A place where the service holds a node whose head this device must get back: a deletion or a move away
// that the service refused (it named a version that is not the head), or a move onto a name another node
// holds, whose file gave way. The local file is gone, and the feed, already read past the head, would
// never bring it again.
struct Restore {
  std::int64_t ns = 0;
  std::string path;
  std::int64_t node_id = 0;
  std::int64_t head_version_id = 0;
};

// Puts the head of each node at its place through the puller's waiting changes, which every pull tries,
// and asks for a pull. A head whose digest cannot be had is left: its row stays, so the next scan sends
// the deletion again and meets the refusal again.
void restore_heads(SyncState& state, session::ServerClient& server, IndexDb& index,
                   const std::vector<Restore>& restores) {
  if (restores.empty()) return;
  PullRetries retries(index);
  bool queued = false;
  for (const auto& r : restores) {
    auto answer = server.get(fmt::format("/api/sync/nodes/{}/versions", r.node_id));
    if (!answer || answer->status < 200 || answer->status > 299) continue;
    auto doc = service_answer::parse_ordered(answer->body);
    if (!doc || !doc->is_array()) continue;
    for (const auto& v : *doc) {
      if (!v.is_object()) continue;
      auto id = v.find("id");
      auto hash = v.find("hash");
      if (id == v.end() || !id->is_number_integer() || id->get<std::int64_t>() != r.head_version_id) continue;
      if (hash == v.end() || !hash->is_string()) break;
      NodeChange head;
      head.id = r.node_id;
      head.device_id = r.ns;
      head.path = r.path;
      head.kind = "file";
      head.version_id = r.head_version_id;
      head.hash = hash->get<std::string>();
      if (auto size = v.find("size"); size != v.end() && size->is_number_integer())
        head.size = size->get<std::int64_t>();
      // Position 0: the head comes before anything the feed says of the node later (which replaces it),
      // and it settles no conflict of the node.
      head.seq = 0;
      retries.settle(index, head, false);
      queued = true;
      g_info("sync: reddedilen değişikliğin yerine sunucudaki sürüm gelecek %s", r.path.c_str());
      break;
    }
  }
  if (queued) state.pull_now.store(true, std::memory_order_relaxed);
}

// One commit of pending changes: the blocks the service lacks go up, the changes are committed
// namespace by namespace, and the answers go into the index and the conflict list.
class CommitPass {
 public:
  CommitPass(App& app, SyncState& state, IndexDb& index, std::vector<PendingChange> pending, std::int64_t device_id,
             std::stop_token stop)
      : app_(app),
        state_(state),
        index_(index),
        pending_(std::move(pending)),
        device_id_(device_id),
        stop_(stop),
        dropped_(pending_.size(), false) {}

  std::expected<void, std::string> run() {
    const auto queued = static_cast<std::uint64_t>(pending_.size());
    set_status(app_, state_, [&](session::Status& s) {
      s.state = "syncing";
      s.queued = queued;
    });
    {
      std::lock_guard lock(state_.mutex);
      auto built = session::client(state_.inner);
      if (!built) return std::unexpected(built.error());
      server_.emplace(std::move(*built));
    }
    if (auto uploaded = upload_missing_blocks(); !uploaded) return uploaded;
    // From the first commit on, the service may hold versions whose answer the index has not recorded yet:
    // a crash before the rows are written leaves the mark for the next run to catch up.
    mark_unsettled(index_, "commit");
    if (auto sent = send_by_namespace(); !sent) return sent;
    index_answers();
    if (auto sent = resend_refused_moves(); !sent) return sent;
    const std::vector<session::ConflictInfo> recorded = record_answers();
    restore_heads(state_, *server_, index_, restores_);
    {
      std::lock_guard lock(state_.mutex);
      session::save_cfg(state_.inner.dir, state_.inner.cfg);
    }
    for (const auto& c : recorded) emit_conflict(app_, c);
    set_status(app_, state_, [](session::Status& s) {
      s.state = "idle";
      s.queued = 0;
      s.error.reset();
      s.last_sync_at = session::now_iso();
    });
    emit_changed(app_);
    return {};
  }

 private:
  struct Answered {
    std::int64_t ns;
    CommitResult result;
    std::int64_t seq;  // the feed position the commit's answer reported
  };

  // The blocks the service lacks, checked once per distinct digest and uploaded once per pass, with the
  // transfer in the status. A file whose block no longer has the digest it was hashed to changed since:
  // these bytes are not the block the change names, and the change waits for the next pass, which
  // hashes the new content.
  std::expected<void, std::string> upload_missing_blocks() {
    std::vector<std::string> wanted;
    {
      std::unordered_set<std::string> distinct;
      for (const auto& p : pending_) {
        if (p.moved_unchanged) continue;
        for (const auto& b : p.blocks)
          if (distinct.insert(b).second) wanted.push_back(b);
      }
    }
    std::unordered_set<std::string> missing;
    if (!wanted.empty()) {
      auto answer = check_blocks(*server_, wanted);
      if (!answer) return std::unexpected(answer.error());
      missing.insert(answer->begin(), answer->end());
    }
    for (std::size_t i = 0; i < pending_.size() && !missing.empty(); ++i) {
      const PendingChange& p = pending_[i];
      if (p.moved_unchanged) continue;
      const std::size_t count = p.blocks.size();
      // Opened once for its blocks, through the folder the scan held and only while it is the file the
      // scan listed. One gone or replaced since is left for the next pass, as a changed block is.
      UniqueFd file;
      for (std::size_t n = 0; n < count; ++n) {
        if (!missing.contains(p.blocks[n])) continue;
        if (stop_.stop_requested()) return std::unexpected(std::string(kPassStopped));
        if (!file) {
          auto opened = open_source(p.source);
          if (!opened && changed_since(opened.error())) {
            dropped_[i] = true;
            break;
          }
          if (!opened) return std::unexpected(source_error(opened.error()));
          file = std::move(*opened);
        }
        set_status(app_, state_, [&](session::Status& s) {
          s.transferring = session::Transfer{
              last_component(p.change.path),
              static_cast<float>((static_cast<double>(n) + 0.5) / static_cast<double>(std::max<std::size_t>(count, 1))),
              "up"};
        });
        auto bytes = session::read_block_at(file.get(), n);
        if (!bytes) return std::unexpected(bytes.error().message());
        if (session::sha256_hex(*bytes) != p.blocks[n]) {
          dropped_[i] = true;
          break;
        }
        if (auto stored = store_block(*server_, p.blocks[n], std::move(*bytes)); !stored)
          return std::unexpected(stored.error());
        missing.erase(p.blocks[n]);
      }
    }
    set_status(app_, state_, [](session::Status& s) { s.transferring.reset(); });
    return {};
  }

  // Commits the changes at `members` into the namespace, in batches, and keeps the answers.
  std::expected<void, std::string> send(std::int64_t ns, const std::vector<std::size_t>& members) {
    const std::optional<std::int64_t> target = ns == device_id_ ? std::nullopt : std::optional(ns);
    for (std::size_t at = 0; at < members.size(); at += kCommitBatch) {
      if (stop_.stop_requested()) return std::unexpected(std::string(kPassStopped));
      std::vector<Change> batch;
      for (std::size_t k = at; k < std::min(members.size(), at + kCommitBatch); ++k)
        batch.push_back(pending_[members[k]].change);
      auto answer = commit(*server_, target, batch);
      if (!answer) return std::unexpected(answer.error());
      for (auto& r : answer->results) results_.push_back({ns, std::move(r), answer->seq});
    }
    return {};
  }

  // One group per namespace, changes in list order inside each. A change of another kind at a path (a
  // folder that became a file, a file that became a folder) waits for the deletion of the old kind: those
  // deletions go first, on their own, and a change whose deletion the service refused (an edit made
  // elsewhere, or this device's side of a conflict, lives there) is left out. The refused deletion brings
  // the head back (see restore_heads), which moves the new kind aside under a conflict name for a later
  // pass to send. Sent together, the service would take the new kind beside the old one: a file above a
  // live file below it.
  std::expected<void, std::string> send_by_namespace() {
    std::map<std::int64_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < pending_.size(); ++i)
      if (!dropped_[i]) groups[pending_[i].ns].push_back(i);
    for (const auto& [ns, members] : groups) {
      std::vector<const PendingChange*> changes;
      for (auto i : members) changes.push_back(&pending_[i]);
      const KindChanges kinds(changes);
      std::vector<std::size_t> lead, rest;
      for (auto i : members)
        (pending_[i].change.is_delete.value_or(false) && kinds.led_by(pending_[i]) ? lead : rest).push_back(i);
      const std::size_t before = results_.size();
      if (auto sent = send(ns, lead); !sent) return sent;
      std::set<std::string> refused, refused_folders;
      for (std::size_t k = before; k < results_.size(); ++k) {
        if (results_[k].result.status != "conflict") continue;
        refused.insert(results_[k].result.path);
        for (auto f : folders_of(results_[k].result.path)) refused_folders.insert(std::string(f));
      }
      if (!refused.empty())
        std::erase_if(rest, [&](std::size_t i) {
          if (!KindChanges::waits_for(pending_[i], refused, refused_folders)) return false;
          dropped_[i] = true;
          return true;
        });
      if (auto sent = send(ns, rest); !sent) return sent;
    }
    return {};
  }

  // The sent changes by namespace and path, so that each answer finds its change.
  void index_answers() {
    for (std::size_t i = 0; i < pending_.size(); ++i)
      if (!dropped_[i]) by_path_.emplace(key_of(pending_[i].ns, pending_[i].change.path), i);
  }

  const PendingChange* pending_of(const Answered& a) const {
    auto it = by_path_.find(key_of(a.ns, a.result.path));
    return it == by_path_.end() ? nullptr : &pending_[it->second];
  }

  // The refusals whose node must come back here (see Restore), and the moves refused because the moved
  // file was not the head (this device's side of a conflict, or a file edited elsewhere meanwhile):
  // nothing moved there. Such a file goes up at once as a file of its own under the new name, and the
  // old name gets the head back, so that both stay. Taken as made, the move would drop the old name's row
  // (the old name would never come back) and give the new name the old node's id without a version (the
  // file would wait for the full scan).
  std::expected<void, std::string> resend_refused_moves() {
    for (std::size_t k = 0; k < results_.size(); ++k) {
      const auto& [ns, r, seq] = results_[k];
      const PendingChange* p = pending_of(results_[k]);
      if (!p || r.status != "conflict") continue;
      if (p->change.is_delete.value_or(false)) {
        // A deletion the service refused: the head lives on there and comes back here.
        if (r.node_id && r.head_version_id) restores_.push_back({ns, r.path, *r.node_id, *r.head_version_id});
        continue;
      }
      if (!p->change.moved_from || r.version_id || !r.node_id || !r.head_version_id) continue;
      const auto rows = idx_list_by_node(index_, ns, *r.node_id);
      if (std::none_of(rows.begin(), rows.end(), [&](const auto& row) { return row.first == *p->change.moved_from; }))
        continue;  // another node holds the new name: see refused_move_gave_way
      refused_moves_.insert(k);
      restores_.push_back({ns, *p->change.moved_from, *r.node_id, *r.head_version_id});
    }
    if (refused_moves_.empty()) return {};
    std::map<std::int64_t, std::vector<std::size_t>> again;
    for (auto k : refused_moves_) {
      auto it = by_path_.find(key_of(results_[k].ns, results_[k].result.path));
      PendingChange& p = pending_[it->second];
      p.change.moved_from.reset();
      p.change.base_version_id.reset();
      again[p.ns].push_back(it->second);
    }
    for (const auto& [ns, members] : again)
      if (auto sent = send(ns, members); !sent) return sent;
    return {};
  }

  // The answers into the index, in one transaction with the conflicts they report: these go to the
  // list, and this device's sides among them to disk with the rows of their files, so that a crash right
  // after cannot leave a side that a restart does not protect. Gives the conflicts new to the list.
  std::vector<session::ConflictInfo> record_answers() {
    session::SyncConfig cfg;
    std::map<std::int64_t, std::string> slugs;
    {
      std::lock_guard lock(state_.mutex);
      cfg = state_.inner.cfg;
      slugs = state_.inner.slugs;
    }
    std::vector<session::ConflictInfo> conflicts;
    std::vector<session::ConflictInfo> recorded;
    IndexBatch batch(index_);
    for (std::size_t k = 0; k < results_.size(); ++k) {
      if (refused_moves_.contains(k)) continue;  // answered again by its second commit, further on
      const auto& [ns, r, seq] = results_[k];
      if (r.status != "ok" && r.status != "conflict") continue;
      if (const PendingChange* found = pending_of(results_[k])) {
        // A refused move whose file gave way is no conflict: no version of this device's is on the node
        // the service names. Listed, it would hold the place of a real conflict at that name, whose side
        // a later pull would then no longer protect.
        if (refused_move_gave_way(index_, cfg, slugs, ns, *found, r)) {
          // A pull may have met the other node's file before the move went up, and left the renamed file
          // alone as this device's own change: the feed, read past it, would not bring it again.
          if (r.head_version_id) restores_.push_back({ns, r.path, *r.node_id, *r.head_version_id});
          continue;
        }
        record_answer(cfg, slugs, ns, *found, r);
      }
      if (r.status == "conflict")
        conflicts.push_back({r.node_id.value_or(0), r.path, ns, r.version_id.value_or(0), r.head_version_id.value_or(0),
                             session::now_iso(), seq});
    }
    std::vector<session::ConflictInfo> listed;
    {
      std::lock_guard lock(state_.mutex);
      auto& list = state_.inner.conflicts;
      for (auto& c : conflicts) {
        auto known = std::find_if(list.begin(), list.end(), [&](const session::ConflictInfo& k) {
          return k.device_id == c.device_id && k.path == c.path;
        });
        if (known == list.end()) {
          list.push_back(c);
          recorded.push_back(std::move(c));
          continue;
        }
        // Listed already: from the feed (another device's side, with no version of this device's), or
        // with an earlier side of this device's. A side the service kept now is the one the file here
        // holds, and the entry takes it over: the pull protects a file only as the side the entry names,
        // and would replace this one with the node's next head.
        if (c.version_id != 0) {
          if (known->node_id == c.node_id) c.at = known->at;
          *known = std::move(c);
        }
      }
      listed = list;
    }
    save_sides(index_, listed);
    clear_unsettled(index_, "commit");
    batch.commit();
    return recorded;
  }

  // One answer of the service into the index rows of its change.
  void record_answer(const session::SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs, std::int64_t ns,
                     const PendingChange& p, const CommitResult& r) {
    if (p.change.moved_from) idx_del(index_, ns, *p.change.moved_from);
    if (p.change.is_delete.value_or(false)) {
      // A refused deletion keeps its row until the head is back (the restore writes it): the row says what
      // the service still holds there, so that the next scan does not take a file that a kind change put
      // in its place for new.
      if (r.status == "ok") idx_del(index_, ns, r.path);
      return;
    }
    // An answer without a version (a refused move) stored nothing: a row for a file gone would send a
    // deletion that names no version.
    if (!r.version_id && session::nothing_at(p.local)) return;
    // Written even when the file is gone by now (deleted or moved while its commit was on the way): the
    // next scan then finds the committed version gone and sends its deletion or its move. Without the
    // row, or with the row of the version before, that scan would have nothing to delete or would name a
    // version the service no longer holds as the head, and the service would keep the file for good.
    idx_put(index_, ns, r.path,
            IndexRow{p.size, p.mtime, p.change.hash.value_or(""), r.version_id, join_blocks(p.blocks), p.ctime},
            r.node_id);
    // The service placed the content on a node that this device still holds under another path: the node
    // moved there elsewhere, as when this device took the new name for a file of its own before it pulled
    // the move (a conflict on the moved node). The old copy is what the service moved; the pull would pass
    // that move by as older than this commit.
    if (r.node_id && r.version_id) {
      if (auto stuck = leave_old_places(index_, cfg, slugs, ns, *r.node_id, r.path))
        g_info("sync: eski yer temizlenemedi %s: %s", session::path_text(stuck->path).c_str(), stuck->reason.c_str());
    }
  }

  App& app_;
  SyncState& state_;
  IndexDb& index_;
  std::vector<PendingChange> pending_;
  const std::int64_t device_id_;
  std::stop_token stop_;
  std::optional<session::ServerClient> server_;
  std::vector<bool> dropped_;  // left out of this pass: changed since hashed, or waiting for a refused deletion
  std::vector<Answered> results_;
  std::unordered_map<std::string, std::size_t> by_path_;
  std::vector<Restore> restores_;
  std::set<std::size_t> refused_moves_;  // positions in results_
};

}  // namespace

std::expected<void, std::string> commit_pending(App& app, SyncState& state, IndexDb& index,
                                                std::vector<PendingChange> pending, std::int64_t device_id,
                                                std::stop_token stop) {
  return CommitPass(app, state, index, std::move(pending), device_id, stop).run();
}

}  // namespace ostrel::sync
