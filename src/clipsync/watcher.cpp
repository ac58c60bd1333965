#include "clipsync/watcher.h"

#include "clipsync/backend.h"
#include "clipsync/files.h"
#include "clipsync/records.h"
#include "clipsync/send.h"

#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>

namespace ostrel::clipsync {

namespace {

using std::chrono_literals::operator""s;

std::atomic<std::uint64_t> ticks_begun{0};

struct Found {
  std::string hash;
  std::optional<std::string> pixel_hash;  // images only
  Content content;                        // a text or an image
  std::vector<std::filesystem::path> files;
};

// Sends what was found as the settings allow; each item sent counts among those this device knows.
void send_found(App& app, session::SyncState& session, ClipState& clip, const std::string& own_session,
                const session::SyncConfig& cfg, Found found) {
  auto skip = [&](const ClipSkipped& s) { (void)app.emit("clip:skipped", to_json(s)); };
  // A failure is not retried; the page is not told.
  auto send = [&](Content content) {
    if (auto item = send_item(app, session, std::move(content))) clip.know_item(own_session, item->id);
  };
  if (auto* text = std::get_if<std::string>(&found.content)) {
    if (auto s = send_allowed(cfg, "text", text->size(), std::nullopt)) return skip(*s);
    return send(std::move(*text));
  }
  if (auto* image = std::get_if<BinaryItem>(&found.content)) {
    if (auto s = send_allowed(cfg, "image", image->bytes.size(), std::string("pano.png"))) return skip(*s);
    return send(std::move(*image));
  }
  for (const auto& path : found.files) {
    std::string name = display_name(path);
    auto file = open_copied(path);
    const std::uint64_t size = file ? file->size : 0;
    if (auto s = send_allowed(cfg, "file", size, name)) {
      skip(*s);
      continue;
    }
    if (!file) continue;
    auto bytes = read_bounded(*file, std::uint64_t{effective_mb(cfg.clip_max_mb)} * kMiB);
    if (!bytes) continue;
    send(BinaryItem{"file", mime_of(path), name, std::move(*bytes)});
  }
}

class Watcher {
 public:
  Watcher(App& app, std::shared_ptr<ClipState> clip, std::shared_ptr<session::SyncState> session)
      : app_(app), clip_(std::move(clip)), session_(std::move(session)) {}

  void run() {
    // Every change of the clipboard is labelled with the session it was made in, from the start, also while
    // auto-send is off: what was copied while nobody was signed in is known as such at any later tick.
    backend::label_changes([session = session_] {
      std::lock_guard lock(session->mutex);
      return session_tag(session->inner);
    });
    (void)backend::changes();
    for (std::uint32_t tick = 0;;) {
      wait_for_auto_send();
      std::this_thread::sleep_for(1s);
      {
        std::lock_guard lock(clip_->mutex);
        if (!clip_->inner.running) return;
      }
      ++tick;
      ticks_begun.fetch_add(1);
      look(tick);
    }
  }

 private:
  // With auto-send off nothing wakes until the settings change. The version is taken before the switch is
  // looked at, so a change in between ends the wait at once.
  void wait_for_auto_send() {
    for (;;) {
      std::uint64_t version = clip_->settings_version();
      bool on;
      {
        std::lock_guard lock(session_->mutex);
        on = session_->inner.cfg.clip_auto_send;
      }
      if (on) return;
      clip_->wait_for_settings_after(version);
    }
  }

  // One look at the clipboard: new content is sent, or passed over with the reason.
  void look(std::uint32_t tick) {
    session::SyncConfig cfg;
    std::string own_session;
    {
      std::lock_guard lock(session_->mutex);
      if (!session_->inner.cfg.clip_auto_send) return;
      own_session = session_tag(session_->inner);
      if (!own_session.empty()) cfg = session_->inner.cfg;
    }
    const std::optional<backend::Change> change = backend::changes();
    const std::optional<std::uint64_t> changes = change ? std::optional(change->count) : std::nullopt;
    const std::optional<std::string> last_tick_session = std::exchange(tick_session_, own_session);
    if (own_session.empty()) {
      // Signed out (no token): nothing copied now may reach the account that was signed in before. A change
      // of the clipboard since the last signed-in tick is said once, at the tick that would have sent it.
      if (out_since_ && changes && *changes != *out_since_) g_info("pano: oturum kapalı, kopyalanan gönderilmedi");
      out_since_ = changes;
      return;
    }
    out_since_ = changes;
    // What was copied while nobody was signed in, or in another session, belongs to nobody signed in now: it
    // is passed over unread, as content already seen.
    if (change && change->count != 0 && change->label != own_session && read_at_ != change->count) {
      read_at_ = change->count;
      last_files_.clear();
      g_info("pano: oturum dışında kopyalanan gönderilmedi");
      return;
    }
    // Where the desktop does not tell of changes, a session that began since the last tick takes what the
    // clipboard holds as seen: it may have been copied before the sign-in.
    const bool session_began = !changes && last_tick_session && *last_tick_session != own_session;
    // From the read until the service has numbered what is sent, a received item waits.
    std::shared_lock turn(clip_->turn);
    const bool changed = !changes || !read_at_ || *changes != *read_at_;
    Found found;
    if (!changed) {
      // The same files on the clipboard count as new content once one of them changes on disk.
      if (last_files_.empty() || tick % 2 == 1) return;
      found.hash = sha(list_fingerprint(last_files_));
      found.files = last_files_;
    } else if (auto text = backend::read_text()) {
      read_at_ = changes;
      last_files_.clear();
      found.hash = sha(*text);
      found.content = std::move(*text);
    } else if (tick % 2 == 1 && !session_began) {
      return;  // images and files are looked for on even ticks; the change stays to be read then
    } else {
      read_at_ = changes;
      last_files_.clear();
      if (auto image = backend::read_image_png()) {
        if (image->refused) {
          g_info("pano: görsel atlandı (%s)", image->refused->c_str());
          return;
        }
        found.hash = sha({reinterpret_cast<const char*>(image->png.data()), image->png.size()});
        found.pixel_hash = image->pixel_hash;
        found.content = BinaryItem{"image", "image/png", "pano.png", std::move(image->png)};
      } else if (auto files = backend::read_file_list()) {
        found.hash = sha(list_fingerprint(*files));
        found.files = std::move(*files);
        last_files_ = found.files;
      } else {
        return;
      }
    }
    bool seen;
    {
      std::lock_guard lock(clip_->mutex);
      seen = found.hash == clip_->inner.last_hash;
      clip_->inner.last_hash = found.hash;
    }
    if (session_began) {
      g_info("pano: oturum dışında kopyalanan gönderilmedi");
      return;
    }
    // Content written from the pool is not sent back to it.
    if (clip_->was_applied(found.hash) || (found.pixel_hash && clip_->was_applied(*found.pixel_hash))) {
      // Said once per change of the clipboard; without change notices it is read at every tick, and then
      // said once until other content comes.
      if (changes || found.hash != echo_noted_) g_info("pano: alınan öğe geri gönderilmedi");
      echo_noted_ = found.hash;
      return;
    }
    echo_noted_.clear();
    if (seen) return;
    // What a password manager marks as secret is never sent on its own.
    if (backend::content_is_secret()) return;
    send_found(app_, *session_, *clip_, own_session, cfg, std::move(found));
  }

  App& app_;
  std::shared_ptr<ClipState> clip_;
  std::shared_ptr<session::SyncState> session_;
  // The clipboard's change count when it was last read to the end, and the files found then: an unchanged
  // clipboard is not read again (a large image costs a read, a decode, an encode and a hash), only the
  // files' sizes and times are looked at again.
  std::optional<std::uint64_t> read_at_;
  std::vector<std::filesystem::path> last_files_;
  std::string echo_noted_;                   // the received content the log last said was not sent back
  std::optional<std::uint64_t> out_since_;   // the clipboard's change count at the last tick
  std::optional<std::string> tick_session_;  // the session of the last tick (see session_tag)
};

}  // namespace

void start_watcher(App& app, const std::shared_ptr<ClipState>& clip,
                   const std::shared_ptr<session::SyncState>& session) {
  if (clip->started.exchange(true)) return;
  {
    std::lock_guard lock(clip->mutex);
    clip->inner.running = true;
  }
  // The watcher lives as long as the process; its thread is left to end with it.
  std::thread([&app, clip, session] {
    ::pthread_setname_np(::pthread_self(), "clip-watcher");
    Watcher(app, clip, session).run();
  }).detach();
}

std::uint64_t watcher_ticks_begun() { return ticks_begun.load(); }

}  // namespace ostrel::clipsync
