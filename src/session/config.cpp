/*
 * Converts the device's configuration records between C++ structs and JSON, for the saved file,
 * for the page and for command arguments. One table per record pairs each JSON key with its
 * member, and the same table drives writing and reading, so the two directions can't drift apart.
 * Saving runs from to_json to config_text; loading runs through parse_config, which rejects a
 * repeated key before the table is applied. The page's copy starts from the same JSON and then has
 * the device key masked.
 */
#include "session/config.h"

#include "base/record.h"
#include "platform/json_unique.h"

#include <tuple>

namespace ostrel::session {
namespace {

// The records of the file, each key once: the order is the file's, and a key that may be absent says
// what it then reads as (a file written before the clipboard settings lacks their keys).
const auto& root_fields() {
  // Built on the first call and then shared. C++ runs this initialisation once even when threads
  // arrive together, so the conversions need no lock for it.
  static const auto fields =
      std::tuple{record::required("localPath", &RootCfg::local_path), record::required("relPath", &RootCfg::rel_path),
                 record::required("kind", &RootCfg::kind), record::required("mode", &RootCfg::mode),
                 record::required("enabled", &RootCfg::enabled)};
  return fields;
}

// An empty sourcePath stands for the whole device, yet the key is still required: "" is accepted,
// a missing key is an error.
const auto& mirror_fields() {
  static const auto fields = std::tuple{record::required("sourceDeviceId", &MirrorCfg::source_device_id),
                                        record::required("sourcePath", &MirrorCfg::source_path),
                                        record::required("enabled", &MirrorCfg::enabled)};
  return fields;
}

const auto& share_mirror_fields() {
  static const auto fields = std::tuple{record::required("shareId", &ShareMirrorCfg::share_id),
                                        record::required("ownerUsername", &ShareMirrorCfg::owner_username),
                                        record::required("deviceId", &ShareMirrorCfg::device_id),
                                        record::required("deviceSlug", &ShareMirrorCfg::device_slug),
                                        record::required("path", &ShareMirrorCfg::path),
                                        record::required("kind", &ShareMirrorCfg::kind),
                                        record::required("mode", &ShareMirrorCfg::mode),
                                        record::required("enabled", &ShareMirrorCfg::enabled)};
  return fields;
}

// Give a new key a default here. With a required one, parse_config fails on files already saved,
// and init_dir then starts from the fresh configuration, without the registration. The defaults
// apply to absent keys and differ from a fresh SyncConfig: a file lacking clipMaxMb reads as 20,
// while SyncConfig{} holds 0.
const auto& config_fields() {
  static const auto fields = std::tuple{record::defaulted("deviceId", &SyncConfig::device_id),
                                        record::defaulted("deviceKey", &SyncConfig::device_key),
                                        record::defaulted("slug", &SyncConfig::slug),
                                        record::defaulted("name", &SyncConfig::name),
                                        record::required("roots", &SyncConfig::roots),
                                        record::required("mirrors", &SyncConfig::mirrors),
                                        record::defaulted("mirrorRoot", &SyncConfig::mirror_root),
                                        record::required("lastSeq", &SyncConfig::last_seq),
                                        record::required("paused", &SyncConfig::paused),
                                        record::defaulted("clipAutoSend", &SyncConfig::clip_auto_send, false),
                                        record::defaulted("clipAutoReceive", &SyncConfig::clip_auto_receive, false),
                                        record::defaulted("clipAutoReceiveFrom", &SyncConfig::clip_auto_receive_from),
                                        record::defaulted("clipMaxMb", &SyncConfig::clip_max_mb, 20),
                                        record::defaulted("clipSendText", &SyncConfig::clip_send_text, true),
                                        record::defaulted("clipSendImage", &SyncConfig::clip_send_image, true),
                                        record::defaulted("clipSendFile", &SyncConfig::clip_send_file, true),
                                        record::defaulted("shareMirrors", &SyncConfig::share_mirrors),
                                        record::defaulted("accountId", &SyncConfig::account_id)};
  return fields;
}

}  // namespace

json to_json(const RootCfg& r) { return record::write(r, root_fields()); }
json to_json(const MirrorCfg& m) { return record::write(m, mirror_fields()); }
json to_json(const ShareMirrorCfg& m) { return record::write(m, share_mirror_fields()); }
json to_json(const SyncConfig& c) {
  json j = record::write(c, config_fields());
  // A configuration no account has claimed is written as before the account was kept.
  if (!c.account_id) j.erase("accountId");
  return j;
}

// Works on its own JSON copy, so the configuration keeps its real key. A secret added to
// config_fields would reach the page unless it is masked or erased here too.
json masked_json(const SyncConfig& c) {
  json j = to_json(c);
  // Tests whether a key is present, not its text, so even an empty stored key shows as "***".
  if (c.device_key) j["deviceKey"] = "***";
  // Whose configuration it is matters to this device alone.
  j.erase("accountId");
  return j;
}

std::string config_text(const SyncConfig& cfg) {
  // Texts arrive through JSON and are valid UTF-8; a path repaired elsewhere must still not abort a save.
  return to_json(cfg).dump(2, ' ', false, json::error_handler_t::replace);
}

std::expected<SyncConfig, std::string> parse_config(std::string_view text) {
  auto doc = json_unique::parse(text);
  if (!doc) return std::unexpected(doc.error());
  return record::read<SyncConfig>(*doc, config_fields());
}

}  // namespace ostrel::session

namespace ostrel {

// The lookup behind decoding a list of roots, as rekey does with the service's answer; an error
// there leaves the local roots in place.
std::expected<session::RootCfg, std::string> Decode<session::RootCfg>::from(const json& v) {
  return record::read<session::RootCfg>(v, session::root_fields());
}

std::expected<session::MirrorCfg, std::string> Decode<session::MirrorCfg>::from(const json& v) {
  return record::read<session::MirrorCfg>(v, session::mirror_fields());
}

std::expected<session::ShareMirrorCfg, std::string> Decode<session::ShareMirrorCfg>::from(const json& v) {
  return record::read<session::ShareMirrorCfg>(v, session::share_mirror_fields());
}

}  // namespace ostrel
