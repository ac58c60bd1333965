/*
 * Answers the sync commands of the app: a handler reads its named arguments from the call, takes
 * the shared SyncState from the app and passes both to the session functions or the engine. What
 * comes back becomes a JSON value, or an error text when the work failed; commands with nothing to
 * tell answer null. Handlers that touch state.inner themselves hold state.mutex while they do, and
 * the others leave locking to the functions they call. The table at the end binds names to
 * handlers, and commands() hands it out.
 */
#include "sync/commands.h"

#include "session/config_file.h"
#include "session/device.h"
#include "session/layout.h"
#include "session/mirrors.h"
#include "sync/engine.h"
#include "sync/root_guard.h"
#include "sync/state.h"

namespace ostrel::sync {
namespace {

SyncState& state_of(Call& c) { return c.app->state<SyncState>(); }

// The JSON is built before the guard is released, so the status cannot change halfway through.
Result on_sync_status(Call& c) {
  SyncState& state = state_of(c);
  std::lock_guard lock(state.mutex);
  return to_json(state.inner.status);
}

// init_dir runs before the lock is taken. The configuration is then copied under the lock and
// turned into JSON after it, so that the lock is held for the copy alone. The answer goes through
// masked_json, so a new field that must not be shown in full has to be handled there.
Result on_sync_config(Call& c) {
  SyncState& state = state_of(c);
  session::init_dir(*c.app, state);
  session::SyncConfig copy;
  {
    std::lock_guard lock(state.mutex);
    copy = state.inner.cfg;
  }
  return session::masked_json(copy);
}

Result on_sync_fingerprint(Call&) { return session::fingerprint(); }

Result on_sync_resume(Call& c) {
  OSTREL_TRY(auto token, c.arg<std::string>("token"));
  OSTREL_TRY(auto api, c.arg<std::string>("api"));
  return session::resume(*c.app, state_of(c), std::move(token), std::move(api));
}

// Only replaceDeviceId and mirrorRoot are read as optional; the registration is filled completely
// before register_device takes it over.
Result on_sync_register(Call& c) {
  session::Registration r;
  OSTREL_TRY(r.token, c.arg<std::string>("token"));
  OSTREL_TRY(r.api, c.arg<std::string>("api"));
  OSTREL_TRY(r.name, c.arg<std::string>("name"));
  OSTREL_TRY(r.platform, c.arg<std::string>("platform"));
  OSTREL_TRY(r.replace_device_id, c.opt<std::int64_t>("replaceDeviceId"));
  OSTREL_TRY(r.roots, c.arg<std::vector<session::RootCfg>>("roots"));
  OSTREL_TRY(r.mirror_root, c.opt<std::string>("mirrorRoot"));
  return session::register_device(*c.app, state_of(c), std::move(r));
}

Result on_sync_rekey(Call& c) {
  OSTREL_TRY(auto token, c.arg<std::string>("token"));
  OSTREL_TRY(auto api, c.arg<std::string>("api"));
  OSTREL_TRY(auto device_id, c.arg<std::int64_t>("deviceId"));
  return session::rekey(*c.app, state_of(c), std::move(token), std::move(api), device_id);
}

Result on_sync_unlink(Call& c) {
  unlink(*c.app, state_of(c));
  return nullptr;
}

Result on_sync_local_path(Call& c) {
  OSTREL_TRY(auto device_id, c.arg<std::int64_t>("deviceId"));
  OSTREL_TRY(auto path, c.arg<std::string>("path"));
  auto found = session::local_path(state_of(c), device_id, path);
  // A path without a local place is not an error: the answer is null, and the caller has to check
  // for it.
  return found ? json(*found) : json();
}

Result on_sync_set_mirrors(Call& c) {
  OSTREL_TRY(auto mirrors, c.arg<std::vector<session::MirrorCfg>>("mirrors"));
  OSTREL_TRY(auto mirror_root, c.opt<std::string>("mirrorRoot"));
  // Only a failure is passed on; whatever set_mirrors gives on success is dropped and the answer
  // is null.
  auto done = session::set_mirrors(*c.app, state_of(c), std::move(mirrors), std::move(mirror_root));
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

// The counterpart of sync_set_mirrors without a mirror root: it prepares the directory first,
// takes the state alone and answers directly with what apply_mirrors_local gives.
Result on_sync_apply_mirrors(Call& c) {
  OSTREL_TRY(auto mirrors, c.arg<std::vector<session::MirrorCfg>>("mirrors"));
  SyncState& state = state_of(c);
  session::init_dir(*c.app, state);
  return session::apply_mirrors_local(state, std::move(mirrors));
}

Result on_sync_set_share_mirrors(Call& c) {
  OSTREL_TRY(auto mirrors, c.arg<std::vector<session::ShareMirrorCfg>>("mirrors"));
  session::set_share_mirrors(*c.app, state_of(c), std::move(mirrors));
  return nullptr;
}

Result on_sync_set_roots(Call& c) {
  OSTREL_TRY(auto roots, c.arg<std::vector<session::RootCfg>>("roots"));
  SyncState& state = state_of(c);
  auto done = session::set_roots(*c.app, state, std::move(roots));
  if (!done) return std::unexpected(done.error());
  // Comes after the roots were set, so that the rescan works from the new ones; when setting them
  // fails, the handler has already left and no rescan is asked for.
  rescan(state);
  return nullptr;
}

// An absent root is passed on as an empty optional, while moveExisting has to be given. The answer
// is the value set_mirror_root gives, not null as for the mirrors and the roots.
Result on_sync_set_mirror_root(Call& c) {
  OSTREL_TRY(auto root, c.opt<std::string>("root"));
  OSTREL_TRY(auto move_existing, c.arg<bool>("moveExisting"));
  auto moved = session::set_mirror_root(*c.app, state_of(c), std::move(root), move_existing);
  if (!moved) return std::unexpected(moved.error());
  return *moved;
}

Result on_sync_default_mirror_root(Call&) { return session::default_mirror_root(); }

// The folder's path is answered only once the system has accepted opening it; a failure to find or
// to open the folder ends the command with that error.
Result on_sync_open_device_folder(Call& c) {
  OSTREL_TRY(auto device_id, c.arg<std::int64_t>("deviceId"));
  auto folder = session::device_folder(*c.app, state_of(c), device_id);
  if (!folder) return std::unexpected(folder.error());
  if (auto opened = c.app->open_path(*folder); !opened) return std::unexpected(opened.error());
  return session::path_text(*folder);
}

Result on_sync_start(Call& c) {
  OSTREL_TRY(auto token, c.arg<std::string>("token"));
  OSTREL_TRY(auto api, c.arg<std::string>("api"));
  auto status = start_engine(*c.app, state_of(c), std::move(token), std::move(api));
  if (!status) return std::unexpected(status.error());
  return to_json(*status);
}

Result on_sync_stop(Call& c) {
  stop_engine(state_of(c));
  return nullptr;
}

// One command both pauses and resumes: the flag is the wanted state, not a toggle, so sending true
// twice asks for the same thing twice.
Result on_sync_pause(Call& c) {
  OSTREL_TRY(auto paused, c.arg<bool>("paused"));
  SyncState& state = state_of(c);
  session::init_dir(*c.app, state);
  pause_engine(*c.app, state, paused);
  return nullptr;
}

// With `confirmRoot`, the user also confirms that the held-back folder at that path is as it should be
// now: its deletions go, and its identity is taken anew (see root_guard.h).
Result on_sync_rescan(Call& c) {
  OSTREL_TRY(auto confirm, c.opt<std::string>("confirmRoot"));
  // The confirmation has to come before the rescan; in the other order a scan could start while
  // the folder is still held back.
  if (confirm) confirm_root(state_of(c), *confirm);
  rescan(state_of(c));
  return nullptr;
}

// Answers null without waiting for an outcome, so the answer does not tell whether anything was
// pulled.
Result on_sync_pull_now(Call& c) {
  request_pull(state_of(c));
  return nullptr;
}

Result on_sync_conflicts(Call& c) {
  SyncState& state = state_of(c);
  // Starting from an explicit array makes an empty list come out as [] and not as null. The guard
  // then covers the whole loop, since an entry erased or added meanwhile would invalidate the
  // iteration.
  json list = json::array();
  std::lock_guard lock(state.mutex);
  for (const auto& conflict : state.inner.conflicts) list.push_back(to_json(conflict));
  return list;
}

Result on_sync_conflict_done(Call& c) {
  OSTREL_TRY(auto node_id, c.arg<std::int64_t>("nodeId"));
  SyncState& state = state_of(c);
  std::lock_guard lock(state.mutex);
  // Removes the entries of that node alone: with conflicts for nodes 4, 7 and 7, the id 7 leaves
  // the one for 4. An id that is not listed changes nothing and still answers null, so repeating
  // the command is harmless.
  std::erase_if(state.inner.conflicts,
                [&](const session::ConflictInfo& conflict) { return conflict.node_id == node_id; });
  return nullptr;
}

// A row holds the command's name, where it runs, its handler and its argument names, with "?"
// after an optional one. The last column repeats what the handler reads through arg and opt, so
// the two must be changed together.
constexpr CommandRow kRows[] = {
    {"sync_start", Runs::Task, on_sync_start, "token api"},
    {"sync_stop", Runs::Main, on_sync_stop, ""},
    {"sync_pause", Runs::Main, on_sync_pause, "paused"},
    {"sync_rescan", Runs::Main, on_sync_rescan, "confirmRoot?"},
    {"sync_pull_now", Runs::Main, on_sync_pull_now, ""},
    {"sync_conflicts", Runs::Main, on_sync_conflicts, ""},
    {"sync_conflict_done", Runs::Main, on_sync_conflict_done, "nodeId"},
    {"sync_rekey", Runs::Task, on_sync_rekey, "token api deviceId"},
    {"sync_resume", Runs::Task, on_sync_resume, "token api"},
    {"sync_fingerprint", Runs::Main, on_sync_fingerprint, ""},
    {"sync_set_share_mirrors", Runs::Task, on_sync_set_share_mirrors, "mirrors"},
    {"sync_unlink", Runs::Main, on_sync_unlink, ""},
    {"sync_local_path", Runs::Main, on_sync_local_path, "deviceId path"},
    {"sync_open_device_folder", Runs::Main, on_sync_open_device_folder, "deviceId"},
    {"sync_default_mirror_root", Runs::Main, on_sync_default_mirror_root, ""},
    {"sync_apply_mirrors", Runs::Main, on_sync_apply_mirrors, "mirrors"},
    {"sync_set_mirror_root", Runs::Task, on_sync_set_mirror_root, "root? moveExisting"},
    {"sync_set_mirrors", Runs::Task, on_sync_set_mirrors, "mirrors mirrorRoot?"},
    {"sync_set_roots", Runs::Task, on_sync_set_roots, "roots"},
    {"sync_register", Runs::Task, on_sync_register, "token api name platform replaceDeviceId? roots mirrorRoot?"},
    {"sync_status", Runs::Main, on_sync_status, ""},
    {"sync_config", Runs::Main, on_sync_config, ""},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run. A handler without a row
// cannot be reached from outside, as the handlers are local to this namespace.
std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::sync
