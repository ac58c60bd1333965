#pragma once
// The clipboard sync's process-wide state: the hashes that keep content from being sent twice or sent
// back after it was received, and the newest pool item this device knows, under `mutex`; the flag that
// the watcher has been started; the lock that lets one received item at a time reach the clipboard; and
// the turn between this device's own copies and received items.

#include "platform/http_client.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <memory>

namespace ostrel::clipsync {

struct ClipInner {
  bool running = false;
  std::string last_hash;          // the content the watcher saw last
  std::string last_applied_hash;  // the content last written from a received item
  // Hashes of recently received content, the PNG bytes' and the pixels' for images: an image that
  // another program re-encodes must still be known as ours, also after other content came in between.
  std::deque<std::string> applied;
  // The newest pool item this device knows, sent by it or written to its clipboard, and the session (see
  // session_tag) in which it was known: ids of another session's pool are not compared with it.
  std::int64_t newest_id = 0;
  std::string newest_id_session;
  std::uint64_t settings_version = 0;  // grows with every change of the clipboard settings
};

inline constexpr std::size_t kAppliedKept = 16;

struct ClipState {
  std::mutex mutex;
  ClipInner inner;  // guarded by mutex
  std::atomic<bool> started{false};
  std::mutex receive_mutex;  // held by the one receive that writes to the clipboard
  // Shared by whatever reads this device's clipboard to send it (the watcher, clip_send_now) from the read
  // until the service has answered; held alone by a received item from its last check to its write. So a
  // received item is weighed against this device's own copy only once that copy has its id.
  std::shared_mutex turn;
  std::condition_variable settings_changed;  // with mutex: wakes a watcher that sleeps while auto-send is off
  // Raised at a sign-out, which ends every download of a received item begun before it; replaced, under
  // mutex, by a fresh one for the next sign-in's.
  std::shared_ptr<http::AbortFlag> receives_end = std::make_shared<http::AbortFlag>();

  std::shared_ptr<http::AbortFlag> receive_abort() {
    std::lock_guard lock(mutex);
    return receives_end;
  }
  void end_receives() {
    std::shared_ptr<http::AbortFlag> ended;
    {
      std::lock_guard lock(mutex);
      ended = std::exchange(receives_end, std::make_shared<http::AbortFlag>());
    }
    ended->abort();
  }

  std::uint64_t settings_version() {
    std::lock_guard lock(mutex);
    return inner.settings_version;
  }
  void notify_settings_changed() {
    {
      std::lock_guard lock(mutex);
      ++inner.settings_version;
    }
    settings_changed.notify_all();
  }
  // Sleeps until the settings change after `version`.
  void wait_for_settings_after(std::uint64_t version) {
    std::unique_lock lock(mutex);
    settings_changed.wait(lock, [&] { return inner.settings_version != version; });
  }

  // Records a pool item this device sent or wrote, in the session named by `session`.
  void know_item(const std::string& session, std::int64_t id) {
    std::lock_guard lock(mutex);
    if (inner.newest_id_session != session) {
      inner.newest_id_session = session;
      inner.newest_id = id;
    } else if (id > inner.newest_id) {
      inner.newest_id = id;
    }
  }
  // Whether a pool item of the session is older than the newest this device knows there.
  bool older_than_known(const std::string& session, std::int64_t id) {
    std::lock_guard lock(mutex);
    return inner.newest_id_session == session && id < inner.newest_id;
  }

  void remember_seen(const std::string& hash) {
    std::lock_guard lock(mutex);
    inner.last_hash = hash;
  }
  // Whether the hash is the content last written from the pool or one of the recent ones.
  bool was_applied(const std::string& hash) {
    std::lock_guard lock(mutex);
    if (hash == inner.last_applied_hash) return true;
    for (const auto& h : inner.applied)
      if (h == hash) return true;
    return false;
  }
};

}  // namespace ostrel::clipsync
