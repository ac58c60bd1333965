#include "sync/engine.h"

#include "platform/folders.h"
#include "platform/service_answer.h"

#include "session/account.h"
#include "session/client.h"
#include "session/config_file.h"
#include "session/device.h"
#include "session/layout.h"
#include "session/mirrors.h"
#include "sync/committer.h"
#include "sync/ignore_rules.h"
#include "sync/index.h"
#include "sync/index_state.h"
#include "sync/puller.h"
#include "sync/scanner.h"
#include "sync/status_events.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace ostrel::sync {
namespace {

std::atomic<std::size_t> engines_alive{0};

// Whether the engine is still wanted. Signing out clears the running flag and forgets the token, so a
// request of the pass under way may then fail (401 once the session has ended): that failure belongs to
// a session that is over and is not reported.
bool still_wanted(SyncState& state, const std::stop_token& stop) {
  if (stop.stop_requested()) return false;
  std::lock_guard lock(state.mutex);
  return state.inner.running;
}

}  // namespace

std::size_t live_engines() { return engines_alive.load(); }

Engine::~Engine() { engines_alive.fetch_sub(1); }

Engine::Engine(App& app, SyncState& state, EngineOptions options)
    : app_(app),
      state_(state),
      options_(std::move(options)),
      changes_(std::make_shared<runtime::Channel<std::filesystem::path>>()) {
  if (options_.watch) {
    // The callback keeps the channel alive on its own; sends after the engine has gone reach nobody.
    auto created = Watcher::create([changes = changes_](std::filesystem::path p) { changes->send(std::move(p)); },
                                   options_.add_watch);
    if (created) watcher_ = std::move(*created);
  }
  engines_alive.fetch_add(1);
  const auto start = options_.now() - kClockHeadStart;
  scan_clock_ = pull_clock_ = heartbeat_clock_ = retry_clock_ = unwatched_clock_ = start;
  // What an earlier run left in the index: the conflict sides it must go on protecting, and whether it
  // ended before the rows of its last pull or commit were written.
  std::filesystem::path dir;
  {
    std::lock_guard lock(state_.mutex);
    dir = state_.inner.dir;
  }
  std::error_code ec;
  if (!dir.empty() && std::filesystem::exists(dir / "index.db", ec)) {
    if (auto index = db(dir)) {
      restore_sides(state_, *index);
      catch_up_ = unsettled(*index);
    }
  }
}

bool Engine::index_unsettled() {
  std::filesystem::path dir;
  {
    std::lock_guard lock(state_.mutex);
    dir = state_.inner.dir;
  }
  std::error_code ec;
  if (dir.empty() || !std::filesystem::exists(dir / "index.db", ec)) return false;
  auto index = db(dir);
  return index && unsettled(*index);
}

void Engine::try_watch(const std::string& path, bool report_inside) {
  if (!watcher_) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    const std::pair id{st.st_dev, st.st_ino};
    auto [known, added] = watched_ids_.try_emplace(path, id);
    if (!added && known->second != id) {
      // Another folder at the path now: a disk unplugged (its empty mount point) or plugged in again, a
      // folder replaced. No change notification need tell of it; the new folder is watched, and the
      // path scanned at once, so that the scan sees what took its place.
      known->second = id;
      watched_.erase(path);
      const auto at = options_.now() - kSettleAfter;
      std::lock_guard lock(state_.mutex);
      state_.work.dirty[path] = at;
    }
  }
  if (!watched_.insert(path).second) return;
  watcher_->watch(path, report_inside);
}

void Engine::watch_all(const std::vector<session::RootCfg>& roots, const std::vector<std::string>& share_folders) {
  if (watcher_) {
    for (const auto& r : roots)
      if (r.enabled) try_watch(r.local_path);
    for (const auto& folder : share_folders) {
      // Made so that it is watched before a pull places anything in it; like every sync folder, others
      // may read it and never write in it, whatever the umask.
      (void)files::make_folders(folder, files::FolderMode::Shared);
      try_watch(folder);
    }
    std::vector<session::MirrorSource> sources;
    {
      std::lock_guard lock(state_.mutex);
      sources = session::mirror_sources(state_.inner.cfg, state_.inner.slugs, state_.inner.roots_cache);
    }
    for (const auto& s : sources) {
      std::error_code ec;
      // Not there yet: tried again on the next pass. A mirror's folder is made by the pull, before this
      // watch is taken: its files are looked at once, so that an edit made in between is not missed.
      if (std::filesystem::exists(s.root.local_path, ec)) try_watch(s.root.local_path, true);
    }
  }
}

Engine::Next Engine::pass(std::stop_token stop) {
  // 1. Running check.
  {
    std::lock_guard lock(state_.mutex);
    if (!state_.inner.running || stop.stop_requested()) return Next::End;
  }

  // 2. Snapshot.
  std::vector<session::RootCfg> roots;
  std::vector<std::string> share_folders;
  {
    std::lock_guard lock(state_.mutex);
    roots = state_.inner.cfg.roots;
    for (const auto& share : state_.inner.cfg.share_mirrors)
      if (auto folder = share_mirror_folder(state_.inner.cfg, share)) share_folders.push_back(folder->native());
  }

  // 3. Watches.
  watch_all(roots, share_folders);
  look_at_unwatched();

  // 4. Drain.
  while (auto path = changes_->try_recv()) {
    const auto now = options_.now();
    std::lock_guard lock(state_.mutex);
    state_.work.dirty[std::move(*path)] = now;
  }

  // 5. Pause check.
  bool paused;
  {
    std::lock_guard lock(state_.mutex);
    paused = state_.inner.cfg.paused;
  }
  if (paused) {
    set_status(app_, state_, [](session::Status& s) { s.state = "paused"; });
    return Next::PausedWait;
  }

  // 6. Settle.
  std::vector<std::filesystem::path> settled;
  {
    const auto now = options_.now();
    std::lock_guard lock(state_.mutex);
    auto& dirty = state_.work.dirty;
    for (auto it = dirty.begin(); it != dirty.end();) {
      if (std::chrono::duration_cast<std::chrono::seconds>(now - it->second) >= kSettleAfter) {
        settled.push_back(it->first);
        it = dirty.erase(it);
      } else {
        ++it;
      }
    }
  }

  // 7. First pull: mirrors are enabled but nothing of their source devices is known yet.
  bool first_pull;
  {
    std::lock_guard lock(state_.mutex);
    const auto& mirrors = state_.inner.cfg.mirrors;
    first_pull = std::any_of(mirrors.begin(), mirrors.end(), [](const session::MirrorCfg& m) { return m.enabled; }) &&
                 state_.inner.roots_cache.empty();
  }
  if (first_pull) {
    pull_clock_ = options_.now();
    // A failure here is retried on the next pass; the native side keeps no log.
    if (pull(app_, state_, stop)) catch_up_ = false;
    // The pull made the mirrored folders known: they are watched before the scan reads them, so that an
    // edit made after the scan is seen (a later pass would watch them too late for it).
    watch_all(roots, share_folders);
  }
  if (!still_wanted(state_, stop)) return Next::End;

  // An earlier run ended before the rows of its last pull or commit were written: the files it placed,
  // and the versions the service took from it, are not in the index yet. A scan now would send them as
  // new content, and the service would keep each as a conflict. The pull brings the rows first (it reads
  // the feed from the last position stored); until it succeeds, nothing is scanned.
  // A failed pull is tried again when the next pull is due, as any pull is.
  if (catch_up_) {
    const bool asked = state_.pull_now.exchange(false, std::memory_order_relaxed);
    if (asked || options_.now() - pull_clock_ > kPullEvery) {
      pull_clock_ = options_.now();
      run_pull(stop);
      if (!still_wanted(state_, stop)) return Next::End;
    }
  }
  const bool scan_held = catch_up_;

  // 8. Scan. Files that could not be read are part of every scan, and get one of their own now and then.
  // The paths of a pass that failed are scanned again once its wait is over, with what settled since.
  const bool full = !scan_held && options_.now() - scan_clock_ > kFullScanEvery;
  const bool unsent_due = !unsent_.empty() && options_.now() >= unsent_retry_at_;
  if (unsent_due && !full) settled.insert(settled.end(), unsent_.begin(), unsent_.end());
  const std::vector<std::filesystem::path> scanned_paths = full ? std::vector<std::filesystem::path>{} : settled;
  bool retry = false;
  if (options_.now() - retry_clock_ > kRetryEvery) {
    std::lock_guard lock(state_.mutex);
    retry = std::ranges::any_of(state_.work.problems, [](const Problem& p) { return p.side == Problem::Side::Scan; });
  }
  std::optional<std::expected<void, std::string>> scanned;
  if (full) {
    scanned = scan_and_commit(app_, state_, std::nullopt, stop);
  } else if (scan_held) {
    // The settled paths wait for the scan after the catch-up.
    std::lock_guard lock(state_.mutex);
    for (auto& path : settled) state_.work.dirty.try_emplace(std::move(path), options_.now() - kSettleAfter);
  } else if (!settled.empty() || retry) {
    scanned = scan_and_commit(app_, state_, std::move(settled), stop);
  }
  if (full) scan_clock_ = options_.now();
  if (scanned) retry_clock_ = options_.now();
  if (!still_wanted(state_, stop)) return Next::End;
  if (scanned) note_unsent(*scanned, full, unsent_due, scanned_paths);
  if (scanned && !*scanned) {
    const std::string text = std::string(kScanErrorPrefix) + scanned->error();
    set_status(app_, state_, [&](session::Status& s) {
      s.state = "error";
      s.error = text;
    });
    emit_error(app_, text);
    // A commit whose answer did not arrive may still have been taken by the service: the next scan waits
    // for a pull, which this pass makes, to bring the rows from the feed.
    if (index_unsettled()) {
      catch_up_ = true;
      state_.pull_now.store(true, std::memory_order_relaxed);
    }
  }

  // 9. Heartbeat.
  if (options_.now() - heartbeat_clock_ > kHeartbeatEvery) {
    heartbeat_clock_ = options_.now();
    heartbeat();
  }
  if (!still_wanted(state_, stop)) return Next::End;

  // 10. Pull.
  const bool asked = state_.pull_now.exchange(false, std::memory_order_relaxed);
  if (asked || options_.now() - pull_clock_ > kPullEvery) {
    pull_clock_ = options_.now();
    run_pull(stop);
  }
  return Next::Wait;
}

void Engine::note_unsent(const std::expected<void, std::string>& scanned, bool full, bool unsent_due,
                         const std::vector<std::filesystem::path>& paths) {
  if (scanned) {
    // A full pass covers every path, and one that took the waiting paths covers those.
    if (full) full_unsent_ = false;
    if (full || unsent_due) unsent_.clear();
    if (failures_ == 0 || full_unsent_ || !unsent_.empty()) return;
    failures_ = 0;
    {
      std::lock_guard lock(state_.mutex);
      state_.work.unsent.reset();
    }
    set_status(app_, state_, [](session::Status&) {});
    return;
  }
  if (scanned.error() == kPassStopped) return;
  // Nothing of what the pass found was recorded: its paths wait for a pass of their own (a full one
  // again, for a full pass), sooner at first and less often while the failures go on. A restart needs no
  // list of them: its first pass scans everything.
  if (full) {
    full_unsent_ = true;
    scan_clock_ = options_.now() - kFullScanEvery;
  }
  unsent_.insert(paths.begin(), paths.end());
  failures_ = std::min(failures_ + 1, 6);
  const auto wait = std::min<std::chrono::seconds>(kUnsentFirstWait * (1 << (failures_ - 1)), kUnsentLongestWait);
  unsent_retry_at_ = options_.now() + wait;
  if (full) scan_clock_ += wait;
  std::lock_guard lock(state_.mutex);
  state_.work.unsent = std::string(kScanErrorPrefix) + scanned.error();
}

void Engine::look_at_unwatched() {
  if (!watcher_) return;
  auto shortfall = watcher_->shortfall();
  if (shortfall.unwatched.empty() && !watch_notice_shown_) return;
  if (!shortfall.unwatched.empty() && options_.now() - unwatched_clock_ > kUnwatchedScanEvery) {
    unwatched_clock_ = options_.now();
    // The limit may have been raised meanwhile. Every folder that was unwatched is scanned, also the
    // ones watched from now on: their changes before this watch were never reported.
    const auto before = std::move(shortfall.unwatched);
    shortfall = watcher_->watch_unwatched();
    const auto at = options_.now() - kSettleAfter;
    std::lock_guard lock(state_.mutex);
    for (const auto& folder : before) state_.work.dirty[folder] = at;
  }
  std::optional<std::string> notice;
  if (!shortfall.unwatched.empty())
    notice = fmt::format(
        "İzleme sınırı doldu: bazı klasörlerdeki değişiklikler yalnızca {} saniyede bir yapılan taramada "
        "görülür; en az {} izleme gerekiyor (fs.inotify.max_user_watches ayarını yükseltin)",
        kUnwatchedScanEvery.count(), shortfall.needed);
  {
    std::lock_guard lock(state_.mutex);
    if (state_.work.watch_notice == notice) return;
    state_.work.watch_notice = notice;
  }
  watch_notice_shown_ = notice.has_value();
  set_status(app_, state_, [](session::Status&) {});
}

void Engine::heartbeat() {
  std::optional<session::ServerClient> server;
  {
    std::lock_guard lock(state_.mutex);
    auto built = session::client(state_.inner);
    if (!built) return;
    server.emplace(std::move(*built));
  }
  http::Request request;
  request.method = "POST";
  request.url = "/api/sync/heartbeat";
  auto answer = server->send(std::move(request));
  const bool ok = answer && answer->status >= 200 && answer->status <= 299;
  if (!ok && !still_wanted(state_, {})) return;
  set_status(app_, state_, [&](session::Status& s) {
    if (ok && s.state == "offline") {
      s.state = "idle";
      s.error.reset();
    } else if (!ok && s.state == "idle") {
      s.state = "offline";
    }
  });
}

bool Engine::run_pull(std::stop_token stop) {
  auto pulled = pull(app_, state_, stop);
  if (pulled) {
    catch_up_ = false;
    return true;
  }
  if (!still_wanted(state_, stop)) return false;
  const bool unreachable = pulled.error().find("error sending request") != std::string::npos;
  const std::string text = unreachable ? std::string(kUnreachable) : std::string(kPullErrorPrefix) + pulled.error();
  set_status(app_, state_, [&](session::Status& s) {
    s.state = unreachable ? "offline" : "error";
    s.error = text;
  });
  return false;
}

void Engine::run(std::stop_token stop) {
  for (;;) {
    Next next = pass(stop);
    if (next == Next::End) return;
    state_.wake.wait_for(next == Next::PausedWait ? kPausedWait : kPassWait, stop);
  }
}

void launch_engine(App& app, SyncState& state) {
  auto body = [&app, &state](std::stop_token stop) { Engine(app, state).run(stop); };
  if (state.engine.start(body)) return;
  // The previous engine was told to stop but is still finishing its pass: end it now and wait for it.
  state.engine.stop_then([] {});
  state.engine.start(body);
}

std::expected<session::Status, std::string> start_engine(App& app, SyncState& state, std::string token,
                                                         std::string api) {
  session::init_dir(app, state);
  while (!api.empty() && api.back() == '/') api.pop_back();
  // The configuration this account finds is its own (another account's is put aside first).
  session::sign_in(app, state, std::move(token), std::move(api));
  std::optional<std::int64_t> device_id;
  {
    std::lock_guard lock(state.mutex);
    device_id = state.inner.cfg.device_id;
    if (!device_id) return state.inner.status;
  }
  std::optional<session::ServerClient> server;
  {
    std::lock_guard lock(state.mutex);
    auto built = session::client(state.inner);
    if (!built) return std::unexpected(built.error());
    server.emplace(std::move(*built));
  }

  auto lines = fetch_ignore_list(
      [&](const std::string& path) -> std::expected<IgnoreAnswer, std::string> {
        auto answer = server->get(path);
        if (!answer) return std::unexpected(session::request_error(answer.error()));
        return IgnoreAnswer{answer->status, answer->body};
      },
      *device_id);
  if (lines) {
    std::lock_guard lock(state.mutex);
    state.work.ignore = std::move(*lines);
  }

  auto answer = server->get("/api/sync/devices/" + std::to_string(*device_id) + "/mirrors");
  if (answer && answer->status >= 200 && answer->status <= 299) {
    auto doc = service_answer::parse_ordered(answer->body);
    if (doc && doc->is_array())
      if (auto mirrors = Decode<std::vector<session::MirrorCfg>>::from(*doc))
        session::apply_mirrors_local(state, std::move(*mirrors));
  }

  bool was_running;
  {
    std::lock_guard lock(state.mutex);
    was_running = state.inner.running;
    state.inner.running = true;
  }
  state.pull_now.store(true, std::memory_order_relaxed);
  if (was_running) state.wake.notify();
  else launch_engine(app, state);

  std::lock_guard lock(state.mutex);
  return state.inner.status;
}

void stop_engine(SyncState& state) {
  {
    std::lock_guard lock(state.mutex);
    state.inner.running = false;
  }
  // The page stops the engine when the user signs out: whatever else speaks for the session (the
  // clipboard watcher, the agent) must not reach the old account from now on, and what it started for
  // that account ends here. sync_start brings a token again.
  session::sign_out(state);
  state.wake.notify();
}

void pause_engine(App& app, SyncState& state, bool paused) {
  std::filesystem::path dir;
  session::SyncConfig cfg;
  {
    std::lock_guard lock(state.mutex);
    state.inner.cfg.paused = paused;
    if (!paused) {
      state.inner.status.state = "idle";
      show_problems(state);
    }
    dir = state.inner.dir;
    cfg = state.inner.cfg;
  }
  session::save_cfg(dir, cfg);
  state.wake.notify();
  session::Status copy;
  {
    std::lock_guard lock(state.mutex);
    copy = state.inner.status;
  }
  app.emit(kStatusEvent, to_json(copy));
}

void rescan(SyncState& state) {
  {
    std::lock_guard lock(state.mutex);
    // Older than the settling time, so the next pass hands every root to the scanner.
    const auto at = SteadyClock::now() - std::chrono::seconds(10);
    for (const auto& r : state.inner.cfg.roots) state.work.dirty[r.local_path] = at;
  }
  state.wake.notify();
}

void unlink(const App& app, SyncState& state) {
  session::init_dir(app, state);
  {
    std::lock_guard lock(state.mutex);
    state.inner.running = false;
  }
  // The engine may be inside a pass that takes the mutex: it is stopped and joined without holding it,
  // and no engine can start again until the index is gone.
  state.engine.stop_then([&] {
    std::lock_guard lock(state.mutex);
    session::forget_registration(state.inner);
    remove_index(state.inner.dir);
  });
  state.wake.notify();
}

void request_pull(SyncState& state) {
  state.pull_now.store(true, std::memory_order_relaxed);
  state.wake.notify();
}

}  // namespace ostrel::sync
