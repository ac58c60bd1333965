/*
 * Sends clipboard content to the service's pool. send_now reads the clipboard, taking text before
 * an image and an image before files, checks the find against the settings and hands it to
 * send_item, which uploads it and returns the item the service made. Binary content goes up in
 * blocks, and the item that lists their hashes is posted last. send_now holds clip.turn shared
 * from the read until the new ids are recorded, while receive_item takes it exclusively, so
 * neither acts on the other's half-done work. session.mutex is held only while settings are copied
 * and a client is built.
 */
#include "clipsync/send.h"

#include "clipsync/backend.h"
#include "clipsync/files.h"
#include "platform/service_answer.h"
#include "session/client.h"
#include "session/hashing.h"

#include <fmt/format.h>

#include <set>
#include <shared_mutex>

namespace ostrel::clipsync {

namespace {

// Copies nothing: the view is good only while the vector lives and is not changed or moved from.
std::string_view view(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The hashes the service lacks. An answer that cannot be read counts as every block missing: counting it
// as none would make an item whose blocks the service never got.
std::expected<std::set<std::string>, std::string> missing_blocks(session::ServerClient& http,
                                                                 const std::vector<std::string>& blocks) {
  json body = json::object();
  body["hashes"] = blocks;
  auto answer = http.send_json("POST", "/api/sync/blocks/check", body, http::Replay::Allowed);
  // No answer at all ends the send. Only an answer that arrived but cannot be used is taken as
  // every block missing.
  if (!answer) return std::unexpected(session::request_error(answer.error()));
  std::set<std::string> all(blocks.begin(), blocks.end());
  if (answer->status < 200 || answer->status > 299) return all;
  auto parsed = service_answer::parse_ordered(answer->body);
  if (!parsed || !parsed->is_object()) return all;
  auto it = parsed->find("missing");
  if (it == parsed->end() || !it->is_array()) return all;
  std::set<std::string> missing;
  for (const auto& h : *it) {
    // One entry that is not a text spoils the whole list, since the hashes read so far may not be
    // all that are missing.
    if (!h.is_string()) return all;
    missing.insert(h.get<std::string>());
  }
  return missing;
}

}  // namespace

std::string sha(std::string_view bytes) { return session::sha256_hex(bytes); }

// Marks a sign-in without handing its token around. Signed out gives an empty tag, which the check
// before a clipboard write in receive.cpp takes as not signed in.
std::string session_tag(const session::Inner& inner) { return inner.token.empty() ? std::string() : sha(inner.token); }

// Hashes in the order of the content, so entry i belongs to the block starting at i * kBlockSize;
// send_item depends on this to find the bytes again. The last block may be shorter: two and a half
// blocks of content give three hashes. Empty content gives an empty list.
std::vector<std::string> block_list(std::string_view bytes) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bytes.size(); at += session::kBlockSize)
    out.push_back(sha(bytes.substr(at, session::kBlockSize)));
  return out;
}

std::string size_text(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / kMiB); }

std::expected<ClipItem, std::string> send_item(App& app, session::SyncState& session, Content content) {
  std::optional<session::ServerClient> http;
  {
    std::lock_guard lock(session.mutex);
    if (!session.inner.cfg.device_id) return std::unexpected(std::string("Cihaz kayıtlı değil"));
    // Signed out: what was copied since must not reach the pool of the account signed in before.
    if (session.inner.token.empty()) return std::unexpected(std::string(kSignedOut));
    auto made = session::client(session.inner);
    if (!made) return std::unexpected(made.error());
    http.emplace(std::move(*made));
  }
  json body = json::object();
  if (auto* text = std::get_if<std::string>(&content)) {
    if (text->size() > kTextLimit) return std::unexpected(std::string("Metin 256 KB'den büyük"));
    body["kind"] = "text";
    body["text"] = *text;
  } else if (auto* item = std::get_if<BinaryItem>(&content)) {
    // The service's own limit, checked apart from the user's setting and before anything is hashed
    // or uploaded.
    if (item->bytes.size() > kServiceLimit)
      return std::unexpected(fmt::format("{} sunucu sınırı {} MB'yi aşıyor", item->file_name, kServiceLimit / kMiB));
    auto bytes = view(item->bytes);
    auto blocks = block_list(bytes);
    auto missing = missing_blocks(*http, blocks);
    if (!missing) return std::unexpected(missing.error());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (!missing->contains(blocks[i])) continue;
      // For blocks A, B, A with A missing, the first A is uploaded and taken off the set, so the
      // third entry is skipped.
      missing->erase(blocks[i]);  // a repeated block is uploaded once
      http::Request put;
      put.method = "PUT";
      put.url = "/api/sync/blocks/" + blocks[i];
      put.headers.emplace_back("Content-Type", "application/octet-stream");
      put.body = std::string(bytes.substr(i * session::kBlockSize, session::kBlockSize));
      // A failed upload returns before the post below, so no item is made that names a block the
      // service refused.
      if (auto stored = session::check_status(http->send(std::move(put))); !stored)
        return std::unexpected(stored.error());
    }
    body["kind"] = item->kind;
    body["mime"] = item->mime;
    body["fileName"] = item->file_name;
    body["size"] = static_cast<std::uint64_t>(item->bytes.size());
    body["hash"] = sha(bytes);
    body["blocks"] = blocks;
  } else {
    return std::unexpected(std::string("Boş"));
  }
  // Each arrival adds an item to the pool.
  auto answer = http->send_json("POST", "/api/sync/clipboard", body, http::Replay::Never);
  if (!answer) return std::unexpected(session::request_error(answer.error()));
  if (answer->status < 200 || answer->status > 299) return std::unexpected(session::api_err(*answer));
  auto parsed = service_answer::parse_ordered(answer->body);
  if (!parsed) return std::unexpected(std::string(session::kDecodeError));
  auto made = clip_item_from(*parsed);
  if (!made) return std::unexpected(std::string(session::kDecodeError));
  (void)app.emit("clip:sent", to_json(*made));
  return *made;
}

std::expected<ClipItem, std::string> send_now(App& app, session::SyncState& session, ClipState& clip) {
  session::SyncConfig cfg;
  std::string own_session;
  {
    std::lock_guard lock(session.mutex);
    // A copy, so that the whole send is judged by one set of settings even when the user changes
    // them meanwhile.
    cfg = session.inner.cfg;
    own_session = session_tag(session.inner);
  }
  // From the read until the service has numbered what was sent, a received item waits.
  std::shared_lock turn(clip.turn);
  // Records the new id while turn is still held. A receive waiting for the turn then finds it in
  // older_than_known and drops an item older than what was just sent. A failed send passes through
  // unchanged.
  auto sent = [&](std::expected<ClipItem, std::string> item) {
    if (item) clip.know_item(own_session, item->id);
    return item;
  };
  // The first kind found settles the matter: a text that is refused returns its error, and an
  // image or files beside it are not tried.
  if (auto text = backend::read_text()) {
    if (auto skipped = send_allowed(cfg, "text", text->size(), std::nullopt))
      return std::unexpected(std::string(skipped->limit_mb == 0 ? "Metin gönderimi kapalı (Pano ayarları)"
                                                                : "Metin 256 KB sınırını aşıyor"));
    // Hashed before the next line moves the text away, and recorded before the upload, so it stays
    // recorded even when the send fails.
    clip.remember_seen(sha(*text));
    return sent(send_item(app, session, std::move(*text)));
  }
  if (auto image = backend::read_image_png()) {
    if (image->refused) return std::unexpected(*image->refused);
    if (auto skipped = send_allowed(cfg, "image", image->png.size(), std::nullopt)) {
      if (skipped->limit_mb == 0) return std::unexpected(std::string("Görsel gönderimi kapalı (Pano ayarları)"));
      return std::unexpected(fmt::format("Görsel {} > sınır {} MB", size_text(image->png.size()), skipped->limit_mb));
    }
    // The PNG must be hashed here, before its bytes are moved into the item.
    clip.remember_seen(sha(view(image->png)));
    return sent(send_item(app, session, BinaryItem{"image", "image/png", "pano.png", std::move(image->png)}));
  }
  auto files = backend::read_file_list();
  if (!files) return std::unexpected(std::string("Panoda metin, görsel ya da dosya yok"));
  std::optional<ClipItem> last;
  // Files go one at a time and the first failure ends the loop; those sent before it stay in the
  // pool, with their ids already recorded.
  for (const auto& path : *files) {
    std::string name = display_name(path);
    // Measured and read through one opened file: the file sent is the one judged against the limit.
    auto file = open_copied(path);
    // A file that did not open counts as 0 bytes, which fits within the limit. The gate can then
    // refuse it only because files are switched off, and that message comes before the one about
    // opening.
    const std::uint64_t size = file ? file->size : 0;
    if (auto skipped = send_allowed(cfg, "file", size, name)) {
      if (skipped->limit_mb == 0) return std::unexpected(std::string("Dosya gönderimi kapalı (Pano ayarları)"));
      return std::unexpected(fmt::format("{} {} > sınır {} MB", name, size_text(size), skipped->limit_mb));
    }
    if (!file) return std::unexpected(fmt::format("{} okunamadı: {}", name, file.error()));
    // The same limit send_allowed applied, so a file that grew after it was opened still cannot
    // exceed it.
    auto bytes = read_bounded(*file, std::uint64_t{effective_mb(cfg.clip_max_mb)} * kMiB);
    if (!bytes) return std::unexpected(fmt::format("{} okunamadı: {}", name, bytes.error()));
    auto item = sent(send_item(app, session, BinaryItem{"file", mime_of(path), name, std::move(*bytes)}));
    if (!item) return std::unexpected(item.error());
    last = std::move(*item);
  }
  // Reached with nothing sent only when the list was empty. Otherwise the caller gets the last
  // item alone; send_item has emitted "clip:sent" for each.
  if (!last) return std::unexpected(std::string("Panoda gönderilecek dosya yok"));
  return *last;
}

}  // namespace ostrel::clipsync
