#include "clipsync/records.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <utility>

namespace ostrel::clipsync {

namespace {

constexpr std::array<std::string_view, 12> kKeys = {"id",   "deviceId",  "deviceName", "kind",
                                                    "mime", "fileName",  "size",       "hash",
                                                    "createdAt", "text", "textTruncated", "blocks"};

template <class T>
json or_null(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

std::string wrong(std::string_view key, const json& v) {
  return "invalid type for `" + std::string(key) + "`: " + json_type_name(v);
}

// Reads one value by its table position; null is absent.
struct Reader {
  ClipItem item;
  std::expected<void, std::string> take(std::size_t index, const json& v) {
    std::string_view key = kKeys[index];
    if (v.is_null()) {
      if (index == 0 || index == 1 || index == 3) return std::unexpected("missing field `" + std::string(key) + "`");
      return {};
    }
    auto text = [&](std::optional<std::string>& out) -> std::expected<void, std::string> {
      if (!v.is_string()) return std::unexpected(wrong(key, v));
      out = v.get<std::string>();
      return {};
    };
    auto integer = [&](auto& out) -> std::expected<void, std::string> {
      if (!v.is_number_integer()) return std::unexpected(wrong(key, v));
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::unexpected(wrong(key, v));
      out = v.get<std::int64_t>();
      return {};
    };
    switch (index) {
      case 0: return integer(item.id);
      case 1: return integer(item.device_id);
      case 2: return text(item.device_name);
      case 3: {
        std::optional<std::string> kind;
        auto r = text(kind);
        if (r) item.kind = *kind;
        return r;
      }
      case 4: return text(item.mime);
      case 5: return text(item.file_name);
      case 6: return integer(item.size);
      case 7: return text(item.hash);
      case 8: return text(item.created_at);
      case 9: return text(item.text);
      case 10:
        if (!v.is_boolean()) return std::unexpected(wrong(key, v));
        item.text_truncated = v.get<bool>();
        return {};
      default: {
        if (!v.is_array()) return std::unexpected(wrong(key, v));
        std::vector<std::string> blocks;
        for (const auto& b : v) {
          if (!b.is_string()) return std::unexpected(wrong(key, b));
          blocks.push_back(b.get<std::string>());
        }
        item.blocks = std::move(blocks);
        return {};
      }
    }
  }
};

}  // namespace

json to_json(const ClipItem& item) {
  json j = json::object();
  j["id"] = item.id;
  j["deviceId"] = item.device_id;
  j["deviceName"] = or_null(item.device_name);
  j["kind"] = item.kind;
  j["mime"] = or_null(item.mime);
  j["fileName"] = or_null(item.file_name);
  j["size"] = or_null(item.size);
  j["hash"] = or_null(item.hash);
  j["createdAt"] = or_null(item.created_at);
  j["text"] = or_null(item.text);
  j["textTruncated"] = or_null(item.text_truncated);
  j["blocks"] = or_null(item.blocks);
  return j;
}

std::expected<ClipItem, std::string> clip_item_from(const json& value) {
  Reader r;
  if (value.is_array()) {
    if (value.size() != kKeys.size())
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 12 values");
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      if (auto ok = r.take(i, value[i]); !ok) return std::unexpected(ok.error());
    return r.item;
  }
  if (!value.is_object()) return std::unexpected("invalid type: " + json_type_name(value) + ", expected a clipboard item");
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    auto it = value.find(std::string(kKeys[i]));
    if (auto ok = r.take(i, it == value.end() ? json(nullptr) : *it); !ok) return std::unexpected(ok.error());
  }
  return r.item;
}

json to_json(const ClipSkipped& s) {
  json j = json::object();
  j["kind"] = s.kind;
  j["size"] = s.size;
  j["limitMb"] = s.limit_mb;
  j["name"] = or_null(s.name);
  return j;
}

std::uint32_t effective_mb(std::uint32_t stored) { return stored == 0 ? kDefaultMb : std::min(stored, kMaxMb); }

json settings_json(const sync::SyncConfig& cfg) {
  json j = json::object();
  j["autoSend"] = cfg.clip_auto_send;
  j["autoReceiveFrom"] = cfg.clip_auto_receive_from;
  j["maxMb"] = effective_mb(cfg.clip_max_mb);
  j["sendText"] = cfg.clip_send_text;
  j["sendImage"] = cfg.clip_send_image;
  j["sendFile"] = cfg.clip_send_file;
  return j;
}

std::optional<ClipSkipped> send_allowed(const sync::SyncConfig& cfg, std::string_view kind, std::uint64_t size,
                                        std::optional<std::string> name) {
  bool on = kind == "text" ? cfg.clip_send_text : kind == "image" ? cfg.clip_send_image : cfg.clip_send_file;
  std::uint32_t mb = effective_mb(cfg.clip_max_mb);
  ClipSkipped skipped{std::string(kind), size, 0, std::move(name)};
  if (!on) return skipped;
  std::uint64_t limit = kind == "text" ? kTextLimit : std::uint64_t{mb} * kMiB;
  if (size <= limit) return std::nullopt;
  skipped.limit_mb = mb;
  return skipped;
}

std::string mime_of(const std::filesystem::path& path) {
  constexpr std::string_view kUnknown = "application/octet-stream";
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string(kUnknown);
  std::string ext = name.substr(dot + 1);
  if (!g_utf8_validate(ext.data(), static_cast<gssize>(ext.size()), nullptr)) return std::string(kUnknown);
  // The desktop's shared MIME database, asked about the extension alone and never about the content:
  // the name "x.<ext>" matches the database's extension patterns (which ignore letter case) and nothing else.
  std::string probe = "x." + ext;
  gboolean uncertain = FALSE;
  g_autofree char* type = g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain);
  if (!type || uncertain) return std::string(kUnknown);
  g_autofree char* mime = g_content_type_get_mime_type(type);
  if (!mime) return std::string(kUnknown);
  return mime;
}

}  // namespace ostrel::clipsync
