#include "clipsync/receive.h"

#include "clipsync/backend.h"
#include "clipsync/send.h"
#include "platform/service_answer.h"
#include "session/account.h"
#include "session/client.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace ostrel::clipsync {

namespace {

// An item made ready for the clipboard: its text, or its PNG decoded once; the hashes the watcher must know
// it by, newest last; and the session it came from.
struct Prepared {
  std::string session;
  std::int64_t id = 0;
  std::vector<std::string> hashes;
  std::optional<std::string> text;
  backend::Bytes png;
  backend::DecodedPng image;
};

std::expected<std::string, std::string> full_text(session::ServerClient& http, const ClipItem& item,
                                                  const std::shared_ptr<http::AbortFlag>& abort) {
  http::Request request;
  request.url = "/api/sync/clipboard/" + std::to_string(item.id);
  request.abort = abort;
  auto answer = http.send(std::move(request));
  if (!answer) return std::unexpected(session::request_error(answer.error()));
  // Only a successful answer with a text may replace what the user has on the clipboard.
  if (answer->status < 200 || answer->status > 299) return std::unexpected(session::api_err(*answer));
  auto parsed = service_answer::parse_ordered(answer->body);
  if (!parsed) return std::unexpected(std::string(session::kDecodeError));
  auto fetched = clip_item_from(*parsed);
  if (!fetched) return std::unexpected(std::string(session::kDecodeError));
  if (!fetched->text) return std::unexpected(session::api_err(*answer));
  return *fetched->text;
}

// Fetches what the clipboard is to hold; nothing is written yet.
std::expected<Prepared, std::string> prepare(session::SyncState& session, ClipState& clip, const ClipItem& item) {
  if (item.kind != "text" && item.kind != "image")
    return std::unexpected(std::string("Dosya öğeleri panoya kopyalanamaz; indir"));
  // Taken before the session: a sign-out after this ends the download.
  const auto abort = clip.receive_abort();
  Prepared ready;
  ready.id = item.id;
  std::optional<session::ServerClient> http;
  {
    std::lock_guard lock(session.mutex);
    auto made = session::client(session.inner);
    if (!made) return std::unexpected(made.error());
    http.emplace(std::move(*made));
    ready.session = session_tag(session.inner);
  }
  if (item.kind == "text") {
    if (item.text && item.text_truncated != true) {
      ready.text = *item.text;
    } else {
      auto fetched = full_text(*http, item, abort);
      if (!fetched) return std::unexpected(fetched.error());
      ready.text = std::move(*fetched);
    }
    ready.hashes = {sha(*ready.text)};
    return ready;
  }
  http::Request image;
  image.url = "/api/sync/clipboard/" + std::to_string(item.id) + "/download?inline=true";
  image.max_body = service_answer::limit(service_answer::Kind::Data);  // the image is kept in memory
  image.abort = abort;
  auto answer = http->send(std::move(image));
  if (!answer) return std::unexpected(session::request_error(answer.error()));
  if (answer->status < 200 || answer->status > 299) return std::unexpected(session::api_err(*answer));
  ready.png.assign(answer->body.begin(), answer->body.end());
  std::string().swap(answer->body);
  // Decoded once, here: an image that declares too many pixels is refused before any is decoded, and the
  // pixels' hash comes with it, for the watcher reads the image back as PNG, which another encoder may have
  // made.
  auto decoded = backend::decode_png(ready.png);
  if (!decoded) return std::unexpected(decoded.error());
  ready.image = std::move(*decoded);
  ready.hashes = {sha({reinterpret_cast<const char*>(ready.png.data()), ready.png.size()}), ready.image.pixel_hash};
  return ready;
}

// Records the hashes and the id of what is about to be written (under the state's lock), then writes it. The
// caller holds receive_mutex, so hashes and content change together.
std::expected<void, std::string> apply(session::SyncState& session, ClipState& clip, Prepared ready) {
  // Written only while the sign-in it was fetched in lasts: an item of an account that signed out meanwhile
  // never lands on the clipboard of whoever signed in next. Asked on the GTK thread, where the page's
  // sign-out runs too, right before the write.
  auto still_signed_in = [&session, tag = ready.session] {
    std::lock_guard lock(session.mutex);
    return !tag.empty() && session_tag(session.inner) == tag;
  };
  if (!still_signed_in()) return std::unexpected(std::string(backend::kNotWanted));
  {
    std::lock_guard lock(clip.mutex);
    clip.inner.last_applied_hash = ready.hashes.front();
    clip.inner.last_hash = ready.hashes.front();
    for (const auto& h : ready.hashes) {
      clip.inner.applied.push_back(h);
      if (clip.inner.applied.size() > kAppliedKept) clip.inner.applied.pop_front();
    }
  }
  clip.know_item(ready.session, ready.id);
  if (ready.text) return backend::write_text(std::move(*ready.text), still_signed_in);
  return backend::write_decoded_png(std::move(ready.png), std::move(ready.image), still_signed_in);
}

}  // namespace

std::expected<void, std::string> copy_item(session::SyncState& session, ClipState& clip, const ClipItem& item) {
  std::lock_guard one_writer(clip.receive_mutex);
  auto ready = prepare(session, clip, item);
  if (!ready) return std::unexpected(ready.error());
  return apply(session, clip, std::move(*ready));
}

std::expected<bool, std::string> receive_item(session::SyncState& session, ClipState& clip, const ClipItem& item) {
  std::string own_session;
  {
    std::lock_guard lock(session.mutex);
    const auto& from = session.inner.cfg.clip_auto_receive_from;
    bool listed = std::find(from.begin(), from.end(), item.device_id) != from.end();
    auto own = session.inner.cfg.device_id;
    if (!listed || (own && *own == item.device_id) || item.kind == "file") return false;
    own_session = session_tag(session.inner);
  }
  // A push that arrives after a newer item was sent or applied here would put older content back.
  if (clip.older_than_known(own_session, item.id)) return false;
  std::lock_guard one_writer(clip.receive_mutex);
  auto ready = prepare(session, clip, item);
  if (!ready) return std::unexpected(ready.error());
  // This device's own copy may be on its way to the service now: once it has its id, the item is weighed
  // against it.
  std::unique_lock turn(clip.turn);
  if (clip.older_than_known(ready->session, item.id)) return false;
  auto written = apply(session, clip, std::move(*ready));
  if (!written && written.error() == backend::kNotWanted) return false;  // its sign-in ended
  if (!written) return std::unexpected(written.error());
  return true;
}

void follow_sign_ins(App& app) {
  auto clip = app.try_state<ClipState>();
  if (!clip) return;
  auto& session = app.state<session::SyncState>();
  session::on_sign_out(session, [clip] { clip->end_receives(); });
  // A sign-in may bring another account's settings: a watcher asleep while sending was off looks again.
  session::on_sign_in(session, [clip] { clip->notify_settings_changed(); });
}

}  // namespace ostrel::clipsync
