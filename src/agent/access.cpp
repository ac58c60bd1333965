/*
 * Reads loosely typed settings documents and decides from them whether a job may run on this
 * device. A body the service accepted is kept in AgentState next to the device id it belongs to,
 * under that state's mutex. Each check fetches the device's record anew and, if the kept copy is
 * for the same device, merges the two so that a permission must be present in both. A failed fetch
 * or a missing record ends the check with an error.
 */
#include "agent/access.h"

#include "base/record.h"
#include "session/config_file.h"
#include "session/state.h"

#include <tuple>

namespace ostrel::agent {
namespace {

// A missing member, a null, the number 1 and the text "true" all give false.
bool true_member(const json& doc, const char* name) {
  auto it = doc.find(name);
  return it != doc.end() && it->is_boolean() && it->get<bool>();
}

// Both settings at once: switched on only when both are, a connection allowed only when both allow it.
AccessSettings stricter(const AccessSettings& a, const AccessSettings& b) {
  AccessSettings s;
  s.enabled = a.enabled && b.enabled;
  s.allow_all = a.allow_all && b.allow_all;
  // A side that allows all puts no limit on ids, so the other side's list is the common part. With
  // {1, 2, 3} and {2, 3, 4} and neither allowing all, {2, 3} remains.
  if (a.allow_all) s.connection_ids = b.connection_ids;
  else if (b.allow_all) s.connection_ids = a.connection_ids;
  else
    for (auto id : a.connection_ids)
      if (b.connection_ids.contains(id)) s.connection_ids.insert(id);
  return s;
}

}  // namespace

AccessSettings settings_of(const json& doc) {
  AccessSettings s;
  if (!doc.is_object()) return s;
  s.enabled = true_member(doc, "enabled");
  s.allow_all = true_member(doc, "allowAllConnections") || true_member(doc, "allowAll");
  auto ids = doc.find("connectionIds");
  // int_value would also take the text "7", so texts are filtered out first. A fraction or a
  // number beyond the signed 64-bit range is dropped without spoiling the rest of the list.
  if (ids != doc.end() && ids->is_array())
    for (const auto& id : *ids)
      if (!id.is_string())
        if (auto n = int_value(id)) s.connection_ids.insert(*n);
  return s;
}

json to_json(const AgentIdentity& self) {
  static const auto fields = std::tuple{record::required("deviceId", &AgentIdentity::device_id),
                                        record::required("deviceKey", &AgentIdentity::device_key)};
  return record::write(self, fields);
}

std::optional<AgentIdentity> identity(App& app) {
  auto& state = app.state<session::SyncState>();
  session::init_dir(app, state);
  // Both values are copied while the mutex is held, so the caller's identity does not depend on
  // later changes to the configuration.
  std::lock_guard lock(state.mutex);
  const auto& cfg = state.inner.cfg;
  if (!cfg.device_id || !cfg.device_key || cfg.device_key->empty()) return std::nullopt;
  return AgentIdentity{*cfg.device_id, *cfg.device_key};
}

void remember_saved(App& app, std::int64_t device_id, const json& body) {
  // identity releases the session mutex before the agent's mutex is taken below, so this function
  // does not hold the two together.
  auto self = identity(app);
  if (!self || self->device_id != device_id) return;
  auto& state = app.state<AgentState>();
  std::lock_guard lock(state.mutex);
  state.saved_for = device_id;
  state.saved = settings_of(body);
}

std::expected<void, std::string> check_access(App& app, const Credentials& creds, const AgentJob& job,
                                              const RequestBounds& bounds) {
  const auto& cfg = creds.session.cfg;
  if (!cfg.device_id || !cfg.device_key || cfg.device_key->empty()) return std::unexpected(kNotRegistered);
  const AgentIdentity self_id{*cfg.device_id, *cfg.device_key};
  const AgentIdentity* self = &self_id;
  // The service's record is read before every job: another device may have switched the agent off or
  // narrowed it since this device last saved, and that must hold here at once.
  auto devices = fetch_devices(creds, bounds);
  if (!devices) return std::unexpected(std::string(kNoSettings) + ": " + devices.error());
  const json* list = &*devices;
  // The list may come bare or under "items"; any other shape finds no device and ends in
  // kNoSettings.
  if (list->is_object())
    if (auto items = list->find("items"); items != list->end()) list = &*items;
  // Kept optional to tell a missing record (kNoSettings) from a record that switches the agent off
  // (kAgentOff).
  std::optional<AccessSettings> settings;
  if (list->is_array())
    for (const auto& device : *list)
      if (device.is_object())
        if (auto id = device.find("deviceId"); id != device.end() && int_value(*id) == self->device_id)
          settings = settings_of(device);
  if (!settings) return std::unexpected(kNoSettings);
  {
    auto& state = app.state<AgentState>();
    std::lock_guard lock(state.mutex);
    // A record widened elsewhere stays capped by the copy kept here: with {4, 9} on the service
    // and {9} saved, only 9 passes. If nothing was saved for this id, the record decides alone.
    if (state.saved_for == self->device_id) settings = stricter(*settings, state.saved);
  }
  if (!settings->enabled) return std::unexpected(kAgentOff);
  // A job that names no connection needs only the agent to be switched on.
  if (job.connection_id && !settings->allow_all && !settings->connection_ids.contains(*job.connection_id))
    return std::unexpected(kConnectionNotAllowed);
  return {};
}

}  // namespace ostrel::agent
