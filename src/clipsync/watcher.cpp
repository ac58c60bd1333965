#include "clipsync/watcher.h"

#include "clipsync/backend.h"
#include "clipsync/files.h"
#include "clipsync/records.h"
#include "clipsync/send.h"

#include <chrono>
#include <thread>

namespace ostrel::clipsync {

namespace {

using std::chrono_literals::operator""s;

struct Found {
  std::string hash;
  std::optional<std::string> pixel_hash;  // images only
  Content content;                        // a text or an image
  std::vector<std::filesystem::path> files;
};

void send_found(App& app, sync::SyncState& session, const sync::SyncConfig& cfg, Found found) {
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

void run(App& app, std::shared_ptr<ClipState> clip, std::shared_ptr<sync::SyncState> session) {
  for (std::uint32_t tick = 0;;) {
    std::this_thread::sleep_for(1s);
    {
      std::lock_guard lock(clip->mutex);
      if (!clip->inner.running) return;
    }
    ++tick;
    sync::SyncConfig cfg;
    {
      std::lock_guard lock(session->mutex);
      // Signed out (no token): nothing copied now may reach the account that was signed in before.
      if (!session->inner.cfg.clip_auto_send || session->inner.token.empty()) continue;
      cfg = session->inner.cfg;
    }
    Found found;
    if (auto text = backend::read_text()) {
      found.hash = sha(*text);
      found.content = std::move(*text);
    } else if (tick % 2 == 1) {
      continue;
    } else if (auto image = backend::read_image_png()) {
      found.hash = sha({reinterpret_cast<const char*>(image->png.data()), image->png.size()});
      found.pixel_hash = image->pixel_hash;
      found.content = BinaryItem{"image", "image/png", "pano.png", std::move(image->png)};
    } else if (auto files = backend::read_file_list()) {
      found.hash = sha(list_fingerprint(*files));
      found.files = std::move(*files);
    } else {
      continue;
    }
    {
      std::lock_guard lock(clip->mutex);
      if (found.hash == clip->inner.last_hash) continue;
      clip->inner.last_hash = found.hash;
    }
    if (clip->was_applied(found.hash) || (found.pixel_hash && clip->was_applied(*found.pixel_hash))) continue;
    // What a password manager marks as secret is never sent on its own.
    if (backend::content_is_secret()) continue;
    send_found(app, *session, cfg, std::move(found));
  }
}

}  // namespace

void start_watcher(App& app, const std::shared_ptr<ClipState>& clip, const std::shared_ptr<sync::SyncState>& session) {
  if (clip->started.exchange(true)) return;
  {
    std::lock_guard lock(clip->mutex);
    clip->inner.running = true;
  }
  // The watcher lives as long as the process; its thread is left to end with it.
  std::thread([&app, clip, session] { run(app, clip, session); }).detach();
}

}  // namespace ostrel::clipsync
