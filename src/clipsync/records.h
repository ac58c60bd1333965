#pragma once
// The clipboard sync's shared vocabulary: the pool item as the service, the page and the hub carry it,
// the record of content that was not sent, the settings as the page sees them, the send gate and the
// MIME type of a file name.

#include "base/command.h"
#include "session/config.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::clipsync {

inline constexpr std::uint64_t kMiB = 1048576;
inline constexpr std::uint64_t kTextLimit = 262144;  // bytes of UTF-8
inline constexpr std::uint32_t kDefaultMb = 20;
inline constexpr std::uint32_t kMaxMb = 50;

struct ClipItem {
  std::int64_t id = 0;
  std::int64_t device_id = 0;
  std::optional<std::string> device_name;
  std::string kind;  // "text", "image" or "file"
  std::optional<std::string> mime;
  std::optional<std::string> file_name;
  std::optional<std::int64_t> size;
  std::optional<std::string> hash;
  std::optional<std::string> created_at;
  std::optional<std::string> text;
  std::optional<bool> text_truncated;
  std::optional<std::vector<std::string>> blocks;
};

// All twelve keys, in order; an absent value is null.
json to_json(const ClipItem& item);
// An object (null members count as absent, unknown members are ignored) or an array of the twelve values
// in order. The error names the key that is missing or of the wrong type.
std::expected<ClipItem, std::string> clip_item_from(const json& value);

struct ClipSkipped {
  std::string kind;
  std::uint64_t size = 0;
  std::uint32_t limit_mb = 0;  // 0: the kind is switched off
  std::optional<std::string> name;
};

json to_json(const ClipSkipped& skipped);

// The limit for images and files in MB as the settings give it: 0 reads as 20, above 50 as 50.
std::uint32_t effective_mb(std::uint32_t stored);

// The settings as the page sees them; they are kept in the sync configuration's "clip" keys.
struct ClipSettings {
  bool auto_send = false;
  std::vector<std::int64_t> auto_receive_from;
  std::uint32_t max_mb = 0;
  bool send_text = false;
  bool send_image = false;
  bool send_file = false;
};

// {autoSend, autoReceiveFrom, maxMb, sendText, sendImage, sendFile}.
json to_json(const ClipSettings& settings);
// The configuration's settings, the limit as effective_mb reads it.
json settings_json(const session::SyncConfig& cfg);

// Nothing when content of this kind and size may be sent, else why not.
std::optional<ClipSkipped> send_allowed(const session::SyncConfig& cfg, std::string_view kind, std::uint64_t size,
                                        std::optional<std::string> name);

// The MIME type of the path's extension (case-insensitive): the common kinds from a fixed list, the others
// from the desktop's MIME database; "application/octet-stream" when unknown.
std::string mime_of(const std::filesystem::path& path);

}  // namespace ostrel::clipsync

namespace ostrel {
template <>
struct Decode<clipsync::ClipItem> {
  static std::expected<clipsync::ClipItem, std::string> from(const json& v) { return clipsync::clip_item_from(v); }
};
}  // namespace ostrel
