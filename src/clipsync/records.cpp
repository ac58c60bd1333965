/*
 * Converts the clipboard records to JSON, reads pool items back, and answers two questions about
 * content: whether the settings let it be sent, and which MIME type its file name stands for. Each
 * record has one table pairing JSON keys with members. record::write follows it for output, and
 * for the pool item record::read follows the same table, so both directions agree on the keys.
 * settings_json and send_allowed both take the megabyte limit through effective_mb, so the page is
 * shown the limit that is applied.
 */
#include "clipsync/records.h"

#include "base/record.h"

#include <gio/gio.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace ostrel::clipsync {

namespace {

// The pool item's twelve keys in their order: id, deviceId and kind must be there; null counts as absent.
const auto& item_fields() {
  // Built on the first call and shared afterwards. An item may also arrive as a bare array matched
  // by position, so moving an entry changes which member a value lands in, and adding one means
  // changing the 12 in wrong_length too.
  static const auto fields = std::tuple{record::required("id", &ClipItem::id),
                                        record::required("deviceId", &ClipItem::device_id),
                                        record::defaulted("deviceName", &ClipItem::device_name),
                                        record::required("kind", &ClipItem::kind),
                                        record::defaulted("mime", &ClipItem::mime),
                                        record::defaulted("fileName", &ClipItem::file_name),
                                        record::defaulted("size", &ClipItem::size),
                                        record::defaulted("hash", &ClipItem::hash),
                                        record::defaulted("createdAt", &ClipItem::created_at),
                                        record::defaulted("text", &ClipItem::text),
                                        record::defaulted("textTruncated", &ClipItem::text_truncated),
                                        record::defaulted("blocks", &ClipItem::blocks)};
  return fields;
}

const auto& skipped_fields() {
  static const auto fields =
      std::tuple{record::required("kind", &ClipSkipped::kind), record::required("size", &ClipSkipped::size),
                 record::required("limitMb", &ClipSkipped::limit_mb), record::required("name", &ClipSkipped::name)};
  return fields;
}

const auto& settings_fields() {
  static const auto fields = std::tuple{record::required("autoSend", &ClipSettings::auto_send),
                                        record::required("autoReceiveFrom", &ClipSettings::auto_receive_from),
                                        record::required("maxMb", &ClipSettings::max_mb),
                                        record::required("sendText", &ClipSettings::send_text),
                                        record::required("sendImage", &ClipSettings::send_image),
                                        record::required("sendFile", &ClipSettings::send_file)};
  return fields;
}

// The item's refusals name the type of the value refused: for the block list, of its first element that
// is not a text.
std::string wrong_type(std::string_view key, const json& value, const std::string&) {
  const json* refused = &value;
  // For blocks given as ["a", 7] the type named is that of 7. An array holding only texts, such as
  // ["a"] given for kind, is itself the wrong type and is named as an array.
  if (value.is_array()) {
    auto bad = std::find_if(value.begin(), value.end(), [](const json& b) { return !b.is_string(); });
    if (bad != value.end()) refused = &*bad;
  }
  return "invalid type for `" + std::string(key) + "`: " + json_type_name(*refused);
}

// For a value that is neither an object nor an array, where there is no key to name.
std::string not_an_item(const json& value) {
  return "invalid type: " + json_type_name(value) + ", expected a clipboard item";
}

std::string wrong_length(std::size_t size) { return "invalid length " + std::to_string(size) + ", expected 12 values"; }

constexpr record::Rules kItemRules{
    .null_is_absent = true, .refused = wrong_type, .not_object = not_an_item, .wrong_length = wrong_length};

// The kinds a clipboard file most often has, with the type the service and the other devices expect.
// Desktops' MIME databases disagree on some of them (Debian's names .html and .json
// application/octet-stream by name alone, .js application/javascript), so these are answered before the
// database is asked.
constexpr std::pair<std::string_view, std::string_view> kListed[] = {
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"md", "text/markdown"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"exe", "application/octet-stream"},
};

std::optional<std::string_view> listed_mime(std::string_view ext) {
  // The sizes are compared first because g_ascii_strncasecmp looks at no more than ext.size()
  // characters: without that test "j" would match "jpg". Letter case is folded for ASCII alone,
  // whatever the locale, so "GIF" finds "gif" under a Turkish one as well.
  for (auto [known, mime] : kListed)
    if (known.size() == ext.size() && g_ascii_strncasecmp(known.data(), ext.data(), ext.size()) == 0) return mime;
  return std::nullopt;
}

}  // namespace

json to_json(const ClipItem& item) { return record::write(item, item_fields()); }

std::expected<ClipItem, std::string> clip_item_from(const json& value) {
  return record::read<ClipItem>(value, item_fields(), kItemRules);
}

json to_json(const ClipSkipped& s) { return record::write(s, skipped_fields()); }

// The result is never 0, and others rely on that: send_allowed keeps a limit_mb of 0 for a kind
// that is switched off.
std::uint32_t effective_mb(std::uint32_t stored) { return stored == 0 ? kDefaultMb : std::min(stored, kMaxMb); }

json to_json(const ClipSettings& s) { return record::write(s, settings_fields()); }

json settings_json(const session::SyncConfig& cfg) {
  // The values are matched to ClipSettings by position. Several neighbours are bools, so a changed
  // order there would still compile and quietly swap switches.
  return to_json(ClipSettings{cfg.clip_auto_send, cfg.clip_auto_receive_from, effective_mb(cfg.clip_max_mb),
                              cfg.clip_send_text, cfg.clip_send_image, cfg.clip_send_file});
}

std::optional<ClipSkipped> send_allowed(const session::SyncConfig& cfg, std::string_view kind, std::uint64_t size,
                                        std::optional<std::string> name) {
  // A kind other than "text" and "image" is judged by the file switch.
  bool on = kind == "text" ? cfg.clip_send_text : kind == "image" ? cfg.clip_send_image : cfg.clip_send_file;
  std::uint32_t mb = effective_mb(cfg.clip_max_mb);
  // The limit starts as 0, which tells the caller the kind is switched off; it is filled in below
  // only when the size is the reason.
  ClipSkipped skipped{std::string(kind), size, 0, std::move(name)};
  if (!on) return skipped;
  std::uint64_t limit = kind == "text" ? kTextLimit : std::uint64_t{mb} * kMiB;
  // A size equal to the limit passes. With a stored limit of 0, read as 20 MB, 20971520 bytes may
  // be sent and one more may not.
  if (size <= limit) return std::nullopt;
  // For a text this is the megabyte setting, not the fixed text limit that was applied. Callers
  // can still tell "too large" from "switched off" by it, but must word the text limit themselves,
  // as send_now does.
  skipped.limit_mb = mb;
  return skipped;
}

std::string mime_of(const std::filesystem::path& path) {
  constexpr std::string_view kUnknown = "application/octet-stream";
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // No extension: "README" has no dot, ".bashrc" only a leading one, and "notes." nothing after
  // it. Otherwise the last dot counts, so "a.tar.gz" is looked up as "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string(kUnknown);
  std::string ext = name.substr(dot + 1);
  // File names on Linux are plain bytes, so an extension need not be UTF-8; such a one is answered
  // as unknown without asking GLib.
  if (!g_utf8_validate(ext.data(), static_cast<gssize>(ext.size()), nullptr)) return std::string(kUnknown);
  if (auto mime = listed_mime(ext)) return std::string(*mime);
  // Else the desktop's shared MIME database, asked about the extension alone and never about the content:
  // the name "x.<ext>" matches the database's extension patterns (which ignore letter case) and nothing else.
  std::string probe = "x." + ext;
  gboolean uncertain = FALSE;
  g_autofree char* type = g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain);
  // A guess the database itself marks as uncertain is not passed on as the file's type.
  if (!type || uncertain) return std::string(kUnknown);
  g_autofree char* mime = g_content_type_get_mime_type(type);
  if (!mime) return std::string(kUnknown);
  // The returned std::string copies the text before g_autofree releases it.
  return mime;
}

}  // namespace ostrel::clipsync
