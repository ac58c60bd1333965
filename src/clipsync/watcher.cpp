#include "clipsync/watcher.h"

#include "clipsync/backend.h"
#include "clipsync/files.h"
#include "clipsync/records.h"
#include "clipsync/send.h"

#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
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

void send_found(App& app, session::SyncState& session, const session::SyncConfig& cfg, Found found) {
  auto skip = [&](const ClipSkipped& s) { (void)app.emit("clip:skipped", to_json(s)); };
  if (auto* text = std::get_if<std::string>(&found.content)) {
    if (auto s = send_allowed(cfg, "text", text->size(), std::nullopt)) return skip(*s);
    (void)send_item(app, session, std::move(*text));  // a failure is not retried; the page is not told
    return;
  }
  if (auto* image = std::get_if<BinaryItem>(&found.content)) {
    if (auto s = send_allowed(cfg, "image", image->bytes.size(), std::string("pano.png"))) return skip(*s);
    (void)send_item(app, session, std::move(*image));
    return;
  }
  for (const auto& path : found.files) {
    std::string name = display_name(path);
    std::uint64_t size = file_size_or_zero(path);
    if (auto s = send_allowed(cfg, "file", size, name)) {
      skip(*s);
      continue;
    }
    auto bytes = read_bounded(path, std::uint64_t{effective_mb(cfg.clip_max_mb)} * kMiB);
    if (!bytes) continue;
    (void)send_item(app, session, BinaryItem{"file", mime_of(path), name, std::move(*bytes)});
  }
}

void run(App& app, std::shared_ptr<ClipState> clip, std::shared_ptr<session::SyncState> session) {
  // The clipboard's change count when it was last read to the end, and the files found then: an
  // unchanged clipboard is not read again (a large image costs a read, a decode, an encode and a hash),
  // only the files' sizes and times are looked at again.
  std::optional<std::uint64_t> read_at;
  std::vector<std::filesystem::path> last_files;
  std::string echo_noted;                  // the received content the log last said was not sent back
  std::optional<std::uint64_t> out_since;  // the clipboard's change count at the last tick
  for (std::uint32_t tick = 0;;) {
    // With auto-send off nothing wakes until the settings change. The version is taken before the
    // switch is looked at, so a change in between ends the wait at once.
    for (;;) {
      std::uint64_t version = clip->settings_version();
      bool on;
      {
        std::lock_guard lock(session->mutex);
        on = session->inner.cfg.clip_auto_send;
      }
      if (on) break;
      clip->wait_for_settings_after(version);
    }
    std::this_thread::sleep_for(1s);
    {
      std::lock_guard lock(clip->mutex);
      if (!clip->inner.running) return;
    }
    ++tick;
    ticks_begun.fetch_add(1);
    session::SyncConfig cfg;
    bool signed_out;
    {
      std::lock_guard lock(session->mutex);
      if (!session->inner.cfg.clip_auto_send) continue;
      signed_out = session->inner.token.empty();
      if (!signed_out) cfg = session->inner.cfg;
    }
    const std::optional<std::uint64_t> changes = backend::changes();
    if (signed_out) {
      // Signed out (no token): nothing copied now may reach the account that was signed in before. A
      // change of the clipboard since the last signed-in tick is said once, at the tick that would have
      // sent it.
      if (out_since && changes && *changes != *out_since) g_info("pano: oturum kapalı, kopyalanan gönderilmedi");
      out_since = changes;
      continue;
    }
    out_since = changes;
    const bool changed = !changes || !read_at || *changes != *read_at;
    Found found;
    if (!changed) {
      // The same files on the clipboard count as new content once one of them changes on disk.
      if (last_files.empty() || tick % 2 == 1) continue;
      found.hash = sha(list_fingerprint(last_files));
      found.files = last_files;
    } else if (auto text = backend::read_text()) {
      read_at = changes;
      last_files.clear();
      found.hash = sha(*text);
      found.content = std::move(*text);
    } else if (tick % 2 == 1) {
      continue;  // images and files are looked for on even ticks; the change stays to be read then
    } else {
      read_at = changes;
      last_files.clear();
      if (auto image = backend::read_image_png()) {
        found.hash = sha({reinterpret_cast<const char*>(image->png.data()), image->png.size()});
        found.pixel_hash = image->pixel_hash;
        found.content = BinaryItem{"image", "image/png", "pano.png", std::move(image->png)};
      } else if (auto files = backend::read_file_list()) {
        found.hash = sha(list_fingerprint(*files));
        found.files = std::move(*files);
        last_files = found.files;
      } else {
        continue;
      }
    }
    bool seen;
    {
      std::lock_guard lock(clip->mutex);
      seen = found.hash == clip->inner.last_hash;
      clip->inner.last_hash = found.hash;
    }
    // Content written from the pool is not sent back to it.
    if (clip->was_applied(found.hash) || (found.pixel_hash && clip->was_applied(*found.pixel_hash))) {
      // Said once per change of the clipboard; without change notices it is read at every tick, and
      // then said once until other content comes.
      if (changes || found.hash != echo_noted) g_info("pano: alınan öğe geri gönderilmedi");
      echo_noted = found.hash;
      continue;
    }
    echo_noted.clear();
    if (seen) continue;
    // What a password manager marks as secret is never sent on its own.
    if (backend::content_is_secret()) continue;
    send_found(app, *session, cfg, std::move(found));
  }
}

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
    run(app, clip, session);
  }).detach();
}

std::uint64_t watcher_ticks_begun() { return ticks_begun.load(); }

}  // namespace ostrel::clipsync
