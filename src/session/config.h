#pragma once
// The device's persisted configuration: its registration with the service, its synced folders, the
// mirrors of other devices and of shared folders, the mirror root, the change-feed position, the pause
// switch and the clipboard sync's settings (the keys beginning with "clip"). Kept in memory as the `cfg`
// of the sync state and saved whole as "config.json" in the sync data folder.

#include "base/command.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::session {

// One synced folder (or single file) of this device. Keys: localPath, relPath, kind, mode, enabled.
struct RootCfg {
  std::string local_path;
  std::string rel_path;  // the name the service knows it by
  std::string kind;      // "dir" or "file"
  std::string mode;      // "rw" or "ro"
  bool enabled = false;
  bool operator==(const RootCfg&) const = default;
};

// One mirrored folder of another device. Keys: sourceDeviceId, sourcePath, enabled.
struct MirrorCfg {
  std::int64_t source_device_id = 0;
  std::string source_path;  // empty: the whole device
  bool enabled = false;
  bool operator==(const MirrorCfg&) const = default;
};

// One mirrored folder that another user shares with this one. Keys: shareId, ownerUsername, deviceId,
// deviceSlug, path, kind, mode, enabled.
struct ShareMirrorCfg {
  std::int64_t share_id = 0;
  std::string owner_username;
  std::int64_t device_id = 0;  // the owner's device
  std::string device_slug;
  std::string path;
  std::string kind;
  std::string mode;
  bool enabled = false;
  bool operator==(const ShareMirrorCfg&) const = default;
};

// A default-constructed SyncConfig is the fresh configuration (no file, or after unlinking): no
// identity, empty lists, every flag false and a clipboard limit of 0.
struct SyncConfig {
  std::optional<std::int64_t> device_id;
  std::optional<std::string> device_key;  // a secret: sent only as "X-Sync-Key"
  std::optional<std::string> slug;
  std::optional<std::string> name;
  std::vector<RootCfg> roots;
  std::vector<MirrorCfg> mirrors;
  std::optional<std::string> mirror_root;  // empty: the default mirror root
  std::int64_t last_seq = 0;
  bool paused = false;
  bool clip_auto_send = false;
  bool clip_auto_receive = false;
  std::vector<std::int64_t> clip_auto_receive_from;
  std::uint32_t clip_max_mb = 0;
  bool clip_send_text = false;
  bool clip_send_image = false;
  bool clip_send_file = false;
  std::vector<ShareMirrorCfg> share_mirrors;
  // The service's id of the account this configuration (the registration and the settings made under
  // it) belongs to; absent in a file written before it was kept, and in the fresh configuration.
  std::optional<std::int64_t> account_id;
  bool operator==(const SyncConfig&) const = default;
};

// The records as JSON objects with their keys in the file's order.
json to_json(const RootCfg& root);
json to_json(const MirrorCfg& mirror);
json to_json(const ShareMirrorCfg& mirror);
// With the real device key: for the file only. Answers to the page use masked_json.
json to_json(const SyncConfig& cfg);
// The configuration as the page sees it: the device key, when set, replaced by "***".
json masked_json(const SyncConfig& cfg);

// The text of "config.json": two-space indentation, one member or element per line, no final newline.
std::string config_text(const SyncConfig& cfg);

// The configuration in a file's text, or the reason the file is unusable (not JSON, a member given twice,
// a required key missing, a value of the wrong type). Keys a file written before the clipboard settings
// lacks take their defaults (limit 20 MiB, all three kinds sent); unknown keys are ignored.
std::expected<SyncConfig, std::string> parse_config(std::string_view text);

}  // namespace ostrel::session

namespace ostrel {

// The records as command arguments and as elements of the file and of server answers: every key
// required, unknown keys ignored.
template <>
struct Decode<session::RootCfg> {
  static std::expected<session::RootCfg, std::string> from(const json& v);
};
template <>
struct Decode<session::MirrorCfg> {
  static std::expected<session::MirrorCfg, std::string> from(const json& v);
};
template <>
struct Decode<session::ShareMirrorCfg> {
  static std::expected<session::ShareMirrorCfg, std::string> from(const json& v);
};

}  // namespace ostrel
