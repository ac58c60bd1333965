#include "session/config.h"

#include "platform/json_unique.h"

namespace ostrel::sync {
namespace {

json optional_json(const auto& value) { return value ? json(*value) : json(); }

json list_json(const auto& items) {
  json out = json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// Reads the members of one JSON object into a record, remembering the first failure.
class Fields {
 public:
  explicit Fields(const json& object) : object_(object) {}

  // A key that must be present.
  template <class T>
  void required(std::string_view key, T& out) {
    if (failed()) return;
    auto it = object_.find(key);
    if (it == object_.end()) {
      error_ = "missing field `" + std::string(key) + "`";
      return;
    }
    take(key, *it, out);
  }
  // A key whose absence leaves `out` at the given default.
  template <class T>
  void defaulted(std::string_view key, T& out, T fallback) {
    if (failed()) return;
    auto it = object_.find(key);
    if (it == object_.end()) {
      out = std::move(fallback);
      return;
    }
    take(key, *it, out);
  }

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }

 private:
  template <class T>
  void take(std::string_view key, const json& value, T& out) {
    auto decoded = decode_json<T>(value);
    if (!decoded) {
      error_ = "field `" + std::string(key) + "`: " + decoded.error();
      return;
    }
    out = std::move(*decoded);
  }

  const json& object_;
  std::optional<std::string> error_;
};

std::expected<void, std::string> expect_object(const json& v) {
  if (!v.is_object()) return std::unexpected("type must be object, but is " + json_type_name(v));
  return {};
}

}  // namespace

json to_json(const RootCfg& r) {
  json j;
  j["localPath"] = r.local_path;
  j["relPath"] = r.rel_path;
  j["kind"] = r.kind;
  j["mode"] = r.mode;
  j["enabled"] = r.enabled;
  return j;
}

json to_json(const MirrorCfg& m) {
  json j;
  j["sourceDeviceId"] = m.source_device_id;
  j["sourcePath"] = m.source_path;
  j["enabled"] = m.enabled;
  return j;
}

json to_json(const ShareMirrorCfg& m) {
  json j;
  j["shareId"] = m.share_id;
  j["ownerUsername"] = m.owner_username;
  j["deviceId"] = m.device_id;
  j["deviceSlug"] = m.device_slug;
  j["path"] = m.path;
  j["kind"] = m.kind;
  j["mode"] = m.mode;
  j["enabled"] = m.enabled;
  return j;
}

json to_json(const SyncConfig& c) {
  json j;
  j["deviceId"] = optional_json(c.device_id);
  j["deviceKey"] = optional_json(c.device_key);
  j["slug"] = optional_json(c.slug);
  j["name"] = optional_json(c.name);
  j["roots"] = list_json(c.roots);
  j["mirrors"] = list_json(c.mirrors);
  j["mirrorRoot"] = optional_json(c.mirror_root);
  j["lastSeq"] = c.last_seq;
  j["paused"] = c.paused;
  j["clipAutoSend"] = c.clip_auto_send;
  j["clipAutoReceive"] = c.clip_auto_receive;
  j["clipAutoReceiveFrom"] = c.clip_auto_receive_from;
  j["clipMaxMb"] = c.clip_max_mb;
  j["clipSendText"] = c.clip_send_text;
  j["clipSendImage"] = c.clip_send_image;
  j["clipSendFile"] = c.clip_send_file;
  j["shareMirrors"] = list_json(c.share_mirrors);
  return j;
}

json masked_json(const SyncConfig& c) {
  json j = to_json(c);
  if (c.device_key) j["deviceKey"] = "***";
  return j;
}

std::string config_text(const SyncConfig& cfg) {
  // Texts arrive through JSON and are valid UTF-8; a path repaired elsewhere must still not abort a save.
  return to_json(cfg).dump(2, ' ', false, json::error_handler_t::replace);
}

std::expected<SyncConfig, std::string> parse_config(std::string_view text) {
  auto doc = json_unique::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (auto object = expect_object(*doc); !object) return std::unexpected(object.error());
  SyncConfig c;
  Fields f(*doc);
  f.defaulted("deviceId", c.device_id, {});
  f.defaulted("deviceKey", c.device_key, {});
  f.defaulted("slug", c.slug, {});
  f.defaulted("name", c.name, {});
  f.required("roots", c.roots);
  f.required("mirrors", c.mirrors);
  f.defaulted("mirrorRoot", c.mirror_root, {});
  f.required("lastSeq", c.last_seq);
  f.required("paused", c.paused);
  f.defaulted("clipAutoSend", c.clip_auto_send, false);
  f.defaulted("clipAutoReceive", c.clip_auto_receive, false);
  f.defaulted("clipAutoReceiveFrom", c.clip_auto_receive_from, {});
  f.defaulted("clipMaxMb", c.clip_max_mb, std::uint32_t{20});
  f.defaulted("clipSendText", c.clip_send_text, true);
  f.defaulted("clipSendImage", c.clip_send_image, true);
  f.defaulted("clipSendFile", c.clip_send_file, true);
  f.defaulted("shareMirrors", c.share_mirrors, {});
  if (f.failed()) return std::unexpected(f.error());
  return c;
}

}  // namespace ostrel::sync

namespace ostrel {

std::expected<sync::RootCfg, std::string> Decode<sync::RootCfg>::from(const json& v) {
  if (auto object = sync::expect_object(v); !object) return std::unexpected(object.error());
  sync::RootCfg r;
  sync::Fields f(v);
  f.required("localPath", r.local_path);
  f.required("relPath", r.rel_path);
  f.required("kind", r.kind);
  f.required("mode", r.mode);
  f.required("enabled", r.enabled);
  if (f.failed()) return std::unexpected(f.error());
  return r;
}

std::expected<sync::MirrorCfg, std::string> Decode<sync::MirrorCfg>::from(const json& v) {
  if (auto object = sync::expect_object(v); !object) return std::unexpected(object.error());
  sync::MirrorCfg m;
  sync::Fields f(v);
  f.required("sourceDeviceId", m.source_device_id);
  f.required("sourcePath", m.source_path);
  f.required("enabled", m.enabled);
  if (f.failed()) return std::unexpected(f.error());
  return m;
}

std::expected<sync::ShareMirrorCfg, std::string> Decode<sync::ShareMirrorCfg>::from(const json& v) {
  if (auto object = sync::expect_object(v); !object) return std::unexpected(object.error());
  sync::ShareMirrorCfg m;
  sync::Fields f(v);
  f.required("shareId", m.share_id);
  f.required("ownerUsername", m.owner_username);
  f.required("deviceId", m.device_id);
  f.required("deviceSlug", m.device_slug);
  f.required("path", m.path);
  f.required("kind", m.kind);
  f.required("mode", m.mode);
  f.required("enabled", m.enabled);
  if (f.failed()) return std::unexpected(f.error());
  return m;
}

}  // namespace ostrel
