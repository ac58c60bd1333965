#include "clipsync/receive.h"

#include "clipsync/backend.h"
#include "clipsync/send.h"
#include "platform/service_answer.h"
#include "session/client.h"

#include <algorithm>

namespace ostrel::clipsync {

namespace {

// Records the hashes of what is about to be written (under the state's lock), newest last.
void record_applied(ClipState& clip, const std::vector<std::string>& hashes, std::int64_t item_id) {
  std::lock_guard lock(clip.mutex);
  clip.inner.last_applied_hash = hashes.front();
  clip.inner.last_hash = hashes.front();
  for (const auto& h : hashes) {
    clip.inner.applied.push_back(h);
    if (clip.inner.applied.size() > kAppliedKept) clip.inner.applied.pop_front();
  }
  clip.inner.newest_applied_id = std::max(clip.inner.newest_applied_id, item_id);
}

std::expected<std::string, std::string> full_text(session::ServerClient& http, const ClipItem& item) {
  auto answer = http.get("/api/sync/clipboard/" + std::to_string(item.id));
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

// The write itself; the caller holds receive_mutex, so hashes and content change together.
std::expected<void, std::string> write(session::SyncState& session, ClipState& clip, const ClipItem& item) {
  if (item.kind != "text" && item.kind != "image")
    return std::unexpected(std::string("Dosya öğeleri panoya kopyalanamaz; indir"));
  std::optional<session::ServerClient> http;
  {
    std::lock_guard lock(session.mutex);
    auto made = session::client(session.inner);
    if (!made) return std::unexpected(made.error());
    http.emplace(std::move(*made));
  }
  if (item.kind == "text") {
    std::string text;
    if (item.text && item.text_truncated != true) {
      text = *item.text;
    } else {
      auto fetched = full_text(*http, item);
      if (!fetched) return std::unexpected(fetched.error());
      text = std::move(*fetched);
    }
    record_applied(clip, {sha(text)}, item.id);
    return backend::write_text(std::move(text));
  }
  http::Request image;
  image.url = "/api/sync/clipboard/" + std::to_string(item.id) + "/download?inline=true";
  image.max_body = service_answer::limit(service_answer::Kind::Data);  // the image is kept in memory
  auto answer = http->send(std::move(image));
  if (!answer) return std::unexpected(session::request_error(answer.error()));
  if (answer->status < 200 || answer->status > 299) return std::unexpected(session::api_err(*answer));
  std::vector<std::string> hashes{sha(answer->body)};
  backend::Bytes png(answer->body.begin(), answer->body.end());
  std::string().swap(answer->body);
  // The pixels' hash too: the watcher reads the image back as PNG, which another encoder may have made.
  if (auto pixels = backend::png_pixel_hash(png)) hashes.push_back(*pixels);
  record_applied(clip, hashes, item.id);
  auto written = backend::write_image_png(std::move(png));
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace

std::expected<void, std::string> copy_item(session::SyncState& session, ClipState& clip, const ClipItem& item) {
  std::lock_guard one_writer(clip.receive_mutex);
  return write(session, clip, item);
}

std::expected<bool, std::string> receive_item(session::SyncState& session, ClipState& clip, const ClipItem& item) {
  {
    std::lock_guard lock(session.mutex);
    const auto& from = session.inner.cfg.clip_auto_receive_from;
    bool listed = std::find(from.begin(), from.end(), item.device_id) != from.end();
    auto own = session.inner.cfg.device_id;
    if (!listed || (own && *own == item.device_id) || item.kind == "file") return false;
  }
  std::lock_guard one_writer(clip.receive_mutex);
  {
    // A push that arrives after a newer one was applied would put older content back.
    std::lock_guard lock(clip.mutex);
    if (item.id < clip.inner.newest_applied_id) return false;
  }
  auto written = write(session, clip, item);
  if (!written) return std::unexpected(written.error());
  return true;
}

}  // namespace ostrel::clipsync
