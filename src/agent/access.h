#pragma once
// This device's own agent settings, checked before a job touches any connection: the page (or any script
// in it) can hand over any job, so the native side does not rely on the service alone to keep the agent
// switched off or away from connections the user did not allow.

#include "agent/job.h"
#include "agent/service.h"
#include "base/app.h"

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace ostrel::agent {

struct AccessSettings {
  bool enabled = false;
  bool allow_all = false;
  std::set<std::int64_t> connection_ids;
};

// Reads a saved settings body ({enabled, allowAllConnections, connectionIds}) or a device record of the
// service ({enabled, allowAll, connectionIds}); anything missing or ill-typed reads as not allowed.
AccessSettings settings_of(const json& doc);

// The last settings this device saved for itself, by device id.
struct AgentState {
  std::mutex mutex;
  std::optional<std::int64_t> saved_for;
  AccessSettings saved;
};

// The answer of agent_identity.
struct AgentIdentity {
  std::int64_t device_id = 0;
  std::string device_key;
};

// {deviceId, deviceKey}.
json to_json(const AgentIdentity& self);

// The device registration of the saved configuration (loaded once from disk), when it has an id and a
// non-empty key.
std::optional<AgentIdentity> identity(App& app);

// Remembers a body that the service accepted for this device's own id; other ids are not this device's.
void remember_saved(App& app, std::int64_t device_id, const json& body);

inline constexpr const char* kNotRegistered = "Bu cihaz kayıtlı değil; asistan işi çalıştırılamaz";
inline constexpr const char* kAgentOff = "Asistan bu cihazda kapalı";
inline constexpr const char* kConnectionNotAllowed = "Bu bağlantı asistana bu cihazda açık değil";
inline constexpr const char* kNoSettings = "Bu cihazın asistan ayarları alınamadı";

// Whether the job may run here: the agent switched on for this device, and the job's connection (when it
// names one) allowed, by this device's record on the service fetched now and by the last settings saved
// here (the stricter of the two wins). Without the record nothing runs.
// The device is the one of the credentials the job started with.
std::expected<void, std::string> check_access(App& app, const Credentials& creds, const AgentJob& job,
                                              const RequestBounds& bounds = {});

}  // namespace ostrel::agent
