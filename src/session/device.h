#pragma once
// This device's identity with the service: its fingerprint, the set-up commands that look the machine
// up, register it or take a known registration over with a new key, forgetting the registration
// locally, and publishing this device's folders. Each takes the state's mutex briefly and never across a
// request; answers that carry the configuration mask the device key.

#include "base/app.h"
#include "session/config.h"
#include "session/state.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::session {

// 64 lower-case hex characters: SHA-256 of the machine identifier followed by the user name. Computed
// anew on every call.
std::string fingerprint();

// Asks the service whether it knows this machine; answers its JSON unchanged. Signs the token in
// (session/account.h: another account's configuration is put aside) and sends no device headers.
std::expected<json, std::string> resume(const App& app, SyncState& state, std::string token, std::string api);

struct Registration {
  std::string token;
  std::string api;
  std::string name;
  std::string platform;
  std::optional<std::int64_t> replace_device_id;
  std::vector<RootCfg> roots;
  std::optional<std::string> mirror_root;  // empty keeps the stored one
};

// Signs the token in, registers this device for its account, saves the identity and roots, then
// publishes the roots; answers the masked configuration. A failed publication is the answer, but the
// saved registration stays.
std::expected<json, std::string> register_device(const App& app, SyncState& state, Registration registration);

// Takes over the registration `device_id` with a new key, saves it, then replaces the local roots with
// the device's roots on the service when they can be fetched; answers the masked configuration.
std::expected<json, std::string> rekey(const App& app, SyncState& state, std::string token, std::string api,
                                       std::int64_t device_id);

// Forgets the registration in the locked state: the fresh configuration, in memory and saved. Token, API
// base, status, conflicts and caches stay; nothing is sent to the service. The caller holds the mutex and
// has stopped the folder sync, whose files belong to the registration.
void forget_registration(Inner& inner);

// Publishes this device's roots to the service; "kayıtlı değil" without a device id.
std::expected<void, std::string> put_roots(SyncState& state);

// PUTs a list of this device to "/api/sync/devices/{id}/{what}" with the device's client; the body is
// made from the state under the same lock that reads the id. Fails with the client's text, "kayıtlı
// değil" without a device id, or the texts of check_status.
std::expected<void, std::string> put_device_list(SyncState& state, std::string_view what,
                                                 const std::function<json(const Inner&)>& body_of);

}  // namespace ostrel::session
