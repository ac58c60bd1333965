/*
 * Binds the clip_ command names to handlers that read their arguments, call the session, watcher,
 * send, receive and backend code, and answer with JSON or an error text. The handlers share two
 * state objects looked up from the app on each call: the session, whose mutex guards the settings,
 * and the clipboard state. Commands for the settings and the watcher run as Runs::Main; the rest
 * run as Runs::Task, since clipboard operations block until the GTK thread answers.
 */
#include "clipsync/commands.h"

#include "clipsync/backend.h"
#include "clipsync/receive.h"
#include "clipsync/records.h"
#include "clipsync/send.h"
#include "clipsync/watcher.h"
#include "session/config_file.h"

#include <algorithm>

namespace ostrel::clipsync {

namespace {

std::shared_ptr<session::SyncState> session_of(Call& c) { return c.app->try_state<session::SyncState>(); }
std::shared_ptr<ClipState> clip_of(Call& c) { return c.app->try_state<ClipState>(); }

Result on_clip_settings(Call& c) {
  auto session = session_of(c);
  session::init_dir(*c.app, *session);
  std::lock_guard lock(session->mutex);
  return settings_json(session->inner.cfg);
}

// on_clip_set_settings calls start_watcher too, so it has to accept repeated calls.
Result on_clip_start(Call& c) {
  auto session = session_of(c);
  session::init_dir(*c.app, *session);
  start_watcher(*c.app, clip_of(c), session);
  return nullptr;
}

Result on_clip_set_settings(Call& c) {
  OSTREL_TRY(auto auto_send, c.arg<bool>("autoSend"));
  OSTREL_TRY(auto from, c.arg<std::vector<std::int64_t>>("autoReceiveFrom"));
  OSTREL_TRY(auto max_mb, c.opt<std::uint32_t>("maxMb"));
  OSTREL_TRY(auto send_text, c.opt<bool>("sendText"));
  OSTREL_TRY(auto send_image, c.opt<bool>("sendImage"));
  OSTREL_TRY(auto send_file, c.opt<bool>("sendFile"));
  auto session = session_of(c);
  session::init_dir(*c.app, *session);
  // std::unique drops only neighbouring duplicates, hence the sort: 7, 3, 7 becomes 3, 7, 7, then
  // 3, 7.
  std::sort(from.begin(), from.end());
  from.erase(std::unique(from.begin(), from.end()), from.end());
  // A missing maxMb becomes kDefaultMb, 0 becomes 1, and anything above kMaxMb becomes kMaxMb.
  std::uint32_t mb = std::clamp<std::uint32_t>(max_mb.value_or(kDefaultMb), 1, kMaxMb);
  {
    // This scope releases the mutex before the watcher is notified and started; it is taken again
    // below for the answer.
    std::lock_guard lock(session->mutex);
    auto& cfg = session->inner.cfg;
    cfg.clip_auto_send = auto_send;
    cfg.clip_auto_receive_from = from;
    cfg.clip_auto_receive = !from.empty();
    cfg.clip_max_mb = mb;
    // When left out, these three keep their stored values, unlike maxMb, which goes back to the
    // default.
    if (send_text) cfg.clip_send_text = *send_text;
    if (send_image) cfg.clip_send_image = *send_image;
    if (send_file) cfg.clip_send_file = *send_file;
    session::save_cfg(session->inner.dir, cfg);
  }
  clip_of(c)->notify_settings_changed();
  start_watcher(*c.app, clip_of(c), session);
  std::lock_guard lock(session->mutex);
  return settings_json(session->inner.cfg);
}

Result on_clip_send_now(Call& c) {
  auto sent = send_now(*c.app, *session_of(c), *clip_of(c));
  if (!sent) return std::unexpected(sent.error());
  return to_json(*sent);
}

Result on_clip_copy(Call& c) {
  OSTREL_TRY(auto item, c.arg<ClipItem>("item"));
  if (auto copied = copy_item(*session_of(c), *clip_of(c), item); !copied) return std::unexpected(copied.error());
  return nullptr;
}

Result on_clip_received(Call& c) {
  OSTREL_TRY(auto item, c.arg<ClipItem>("item"));
  auto taken = receive_item(*session_of(c), *clip_of(c), item);
  if (!taken) return std::unexpected(taken.error());
  return *taken;
}

Result on_clip_write_text(Call& c) {
  OSTREL_TRY(auto text, c.arg<std::string>("text"));
  if (auto written = backend::write_text(std::move(text)); !written) return std::unexpected(written.error());
  return nullptr;
}

// The last column names the arguments the handler reads, with a question mark on those taken by
// c.opt, so the two must change together.
constexpr CommandRow kRows[] = {
    {"clip_settings", Runs::Main, on_clip_settings, ""},
    {"clip_start", Runs::Main, on_clip_start, ""},
    {"clip_set_settings", Runs::Main, on_clip_set_settings,
     "autoSend autoReceiveFrom maxMb? sendText? sendImage? sendFile?"},
    {"clip_send_now", Runs::Task, on_clip_send_now, ""},
    {"clip_copy", Runs::Task, on_clip_copy, "item"},
    {"clip_received", Runs::Task, on_clip_received, "item"},
    {"clip_write_text", Runs::Task, on_clip_write_text, "text"},
};

}  // namespace

std::span<const CommandRow> commands() { return kRows; }

}  // namespace ostrel::clipsync
