#include "session/device.h"

#include "platform/machine_id.h"
#include "platform/service_answer.h"
#include "session/account.h"
#include "session/client.h"
#include "session/config_file.h"

#include <openssl/sha.h>

#include <initializer_list>

namespace ostrel::session {
namespace {

// The service's base as the session keeps it. Named apart from the layout's slash helper, which takes
// and answers views: built as one unit with it, an overload of that name taking a string would win for
// string arguments there and hand back a temporary that its views outlive.
std::string api_base(std::string api) {
  while (!api.empty() && api.back() == '/') api.pop_back();
  return api;
}

// Stores the set-up's token and API base; `forget_identity` also drops the identity in memory (not on
// disk), so that the set-up request carries no device headers.
void begin_setup(SyncState& state, std::string token, std::string api, bool forget_identity) {
  std::lock_guard lock(state.mutex);
  state.inner.token = std::move(token);
  state.inner.api = api_base(std::move(api));
  if (forget_identity) {
    state.inner.cfg.device_id.reset();
    state.inner.cfg.device_key.reset();
  }
}

std::expected<ServerClient, std::string> locked_client(SyncState& state) {
  std::lock_guard lock(state.mutex);
  return client(state.inner);
}

// POSTs the body and decodes a 2xx answer as JSON; the texts of the other outcomes as the set-up
// commands report them.
std::expected<json, std::string> post_for_json(ServerClient& server, std::string_view path, const json& body,
                                               http::Replay replay) {
  auto answer = server.send_json("POST", path, body, replay);
  if (auto status = check_status(answer); !status) return std::unexpected(status.error());
  return json_body(*answer);
}

// The value reached through object members, or null when one of them is missing or not an object.
const json* member_at(const json& doc, std::initializer_list<const char*> names) {
  const json* at = &doc;
  for (const char* name : names) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(name);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::optional<std::string> text_at(const json& doc, std::initializer_list<const char*> names) {
  const json* value = member_at(doc, names);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The device id the configuration holds now.
std::optional<std::int64_t> registered_id(SyncState& state) {
  std::lock_guard lock(state.mutex);
  return state.inner.cfg.device_id;
}

// The clipboard settings belong to the registration they were made under, and so to one account: a
// registration under another device id than before (another user's, or a new one) starts with the fresh
// ones, so that one user's automatic sending never sends for the next user of this machine.
void keep_clipboard_settings_for(SyncConfig& cfg, std::optional<std::int64_t> before) {
  if (before && cfg.device_id == before) return;
  const SyncConfig fresh;
  cfg.clip_auto_send = fresh.clip_auto_send;
  cfg.clip_auto_receive = fresh.clip_auto_receive;
  cfg.clip_auto_receive_from = fresh.clip_auto_receive_from;
  cfg.clip_max_mb = fresh.clip_max_mb;
  cfg.clip_send_text = fresh.clip_send_text;
  cfg.clip_send_image = fresh.clip_send_image;
  cfg.clip_send_file = fresh.clip_send_file;
}

json masked_config(SyncState& state) {
  std::lock_guard lock(state.mutex);
  return masked_json(state.inner.cfg);
}

std::string lower_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::string fingerprint() {
  const std::string input = machine::machine_id() + machine::user_name();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return lower_hex(digest, sizeof digest);
}

std::expected<json, std::string> resume(const App& app, SyncState& state, std::string token, std::string api) {
  init_dir(app, state);
  sign_in(app, state, token, api_base(api));
  begin_setup(state, std::move(token), std::move(api), /*forget_identity=*/false);
  std::expected<ServerClient, std::string> server = [&] {
    std::lock_guard lock(state.mutex);
    // A blank session with only the new token and base: no device headers whatever is configured.
    Inner blank;
    blank.token = state.inner.token;
    blank.api = state.inner.api;
    return client(blank);
  }();
  if (!server) return std::unexpected(server.error());
  json body;
  body["fingerprint"] = fingerprint();
  return post_for_json(*server, "/api/sync/devices/resume", body, http::Replay::Allowed);  // a question only
}

std::expected<json, std::string> register_device(const App& app, SyncState& state, Registration reg) {
  init_dir(app, state);
  // The registration is the signing-in account's: another account's configuration is put aside first.
  sign_in(app, state, reg.token, api_base(reg.api));
  const auto before = registered_id(state);
  begin_setup(state, std::move(reg.token), std::move(reg.api), /*forget_identity=*/true);
  auto server = locked_client(state);
  if (!server) return std::unexpected(server.error());
  json body;
  body["name"] = reg.name;
  body["platform"] = reg.platform;
  body["replaceDeviceId"] = reg.replace_device_id ? json(*reg.replace_device_id) : json();
  body["fingerprint"] = fingerprint();
  // A second copy would register a second device, whose key this one never hears of.
  auto answer = post_for_json(*server, "/api/sync/devices", body, http::Replay::Never);
  if (!answer) return std::unexpected(answer.error());

  const json* id_value = member_at(*answer, {"device", "id"});
  std::optional<std::int64_t> id;
  if (id_value)
    if (auto decoded = decode_json<std::int64_t>(*id_value)) id = *decoded;
  if (!id) return std::unexpected("Cihaz id yok");
  auto key = text_at(*answer, {"deviceKey"});
  if (!key) return std::unexpected("deviceKey yok");
  auto slug = text_at(*answer, {"device", "slug"});
  {
    std::lock_guard lock(state.mutex);
    SyncConfig& cfg = state.inner.cfg;
    cfg.device_id = *id;
    cfg.device_key = std::move(*key);
    cfg.slug = std::move(slug);
    cfg.name = std::move(reg.name);
    cfg.roots = std::move(reg.roots);
    cfg.last_seq = 0;
    if (reg.mirror_root) cfg.mirror_root = std::move(reg.mirror_root);
    keep_clipboard_settings_for(cfg, before);
    save_cfg(state.inner.dir, cfg);
  }
  if (auto published = put_roots(state); !published) return std::unexpected(published.error());
  return masked_config(state);
}

std::expected<json, std::string> rekey(const App& app, SyncState& state, std::string token, std::string api,
                                       std::int64_t device_id) {
  init_dir(app, state);
  sign_in(app, state, token, api_base(api));
  const auto before = registered_id(state);
  begin_setup(state, std::move(token), std::move(api), /*forget_identity=*/true);
  auto server = locked_client(state);
  if (!server) return std::unexpected(server.error());
  json body;
  body["fingerprint"] = fingerprint();
  auto answer =
      post_for_json(*server, "/api/sync/devices/" + std::to_string(device_id) + "/rekey", body, http::Replay::Never);
  if (!answer) return std::unexpected(answer.error());
  auto key = text_at(*answer, {"deviceKey"});
  if (!key) return std::unexpected("deviceKey yok");
  {
    std::lock_guard lock(state.mutex);
    SyncConfig& cfg = state.inner.cfg;
    cfg.device_id = device_id;
    cfg.device_key = std::move(*key);
    cfg.slug = text_at(*answer, {"device", "slug"});
    cfg.name = text_at(*answer, {"device", "name"});
    cfg.last_seq = 0;
    keep_clipboard_settings_for(cfg, before);
    save_cfg(state.inner.dir, cfg);
  }

  // The taken-over device's folders replace the local list when the service names them; any failure
  // here keeps the local roots.
  if (auto with_identity = locked_client(state)) {
    auto roots_answer = with_identity->get("/api/sync/devices/" + std::to_string(device_id) + "/roots");
    if (roots_answer) {
      auto doc = service_answer::parse_ordered(roots_answer->body);
      if (doc)
        if (auto roots = decode_json<std::vector<RootCfg>>(*doc)) {
          std::lock_guard lock(state.mutex);
          state.inner.cfg.roots = std::move(*roots);
          save_cfg(state.inner.dir, state.inner.cfg);
        }
    }
  }
  return masked_config(state);
}

void forget_registration(Inner& inner) {
  inner.cfg = SyncConfig{};
  save_cfg(inner.dir, inner.cfg);
}

std::expected<void, std::string> put_device_list(SyncState& state, std::string_view what,
                                                 const std::function<json(const Inner&)>& body_of) {
  std::optional<ServerClient> server;
  std::string path;
  json body;
  {
    std::lock_guard lock(state.mutex);
    auto built = client(state.inner);
    if (!built) return std::unexpected(built.error());
    if (!state.inner.cfg.device_id) return std::unexpected("kayıtlı değil");
    server.emplace(std::move(*built));
    path = "/api/sync/devices/" + std::to_string(*state.inner.cfg.device_id) + "/" + std::string(what);
    body = body_of(state.inner);
  }
  return check_status(server->send_json("PUT", path, body, http::Replay::Allowed));  // the whole list
}

std::expected<void, std::string> put_roots(SyncState& state) {
  return put_device_list(state, "roots", [](const Inner& inner) {
    json body = json::array();
    for (const auto& root : inner.cfg.roots) body.push_back(to_json(root));
    return body;
  });
}

}  // namespace ostrel::session
