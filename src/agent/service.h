#pragma once
// The agent's requests to the service, all through the device session's server client (bearer token and
// device headers): the job's connection profile, status posts, and this device's agent settings.

#include "agent/args.h"
#include "base/app.h"
#include "platform/http_client.h"
#include "session/client.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::agent {

// How long a request may take and what ends it early; the default is the client's own 600 s limit.
struct RequestBounds {
  std::chrono::milliseconds timeout{0};
  std::shared_ptr<const http::AbortFlag> abort;
};

// The text as one path segment: every byte outside the unreserved set percent-encoded.
std::string path_segment(std::string_view text);

// What a request carries for the signed-in account: token, service base and this device's identity, and
// the account they belong to. A job takes them when it starts and sends everything with them, whoever is
// signed in later.
struct Credentials {
  session::Inner session;  // token, api and the identity of cfg only
  std::optional<std::int64_t> account;
};

// The device session's credentials now, copied under the state's lock.
Credentials credentials(App& app);

// Builds the server client under the state's lock (which is released before anything is sent).
std::expected<session::ServerClient, std::string> server_client(App& app);
// The client of the credentials taken earlier.
std::expected<session::ServerClient, std::string> server_client(const Credentials& creds);

// GET /api/connections/{id}: "İşte bağlantı yok" without an id, "Bağlantı bilgisi alınamadı (HTTP {})"
// for a refusal, the HTTP client's or the decoder's text otherwise.
std::expected<Conn, std::string> get_conn(const Credentials& creds, std::optional<std::int64_t> connection_id,
                                          const RequestBounds& bounds = {});

// POST /api/device-agent/jobs/{jobId}/result; "sonuç gönderilemedi: HTTP {}" for a refusal, "HTTP 404"
// for a job the service does not know (any longer).
std::expected<void, std::string> post_result(const Credentials& creds, const std::string& job_id, const json& body);

// PUT /api/device-agent/devices/{deviceId}: the answer's JSON (null when none), or the answer's `error`
// text, else "HTTP {}".
std::expected<json, std::string> device_put(App& app, std::int64_t device_id, const json& body);

// GET /api/device-agent/devices: the user's devices with their agent settings.
std::expected<json, std::string> fetch_devices(const Credentials& creds, const RequestBounds& bounds = {});

}  // namespace ostrel::agent
