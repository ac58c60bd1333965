/*
 * Turns the agent's needs into HTTP calls on the service and turns the answers into values or
 * error texts. Calls made for a job take a Credentials copy, made once by credentials, so they
 * keep to one account even if the live session changes; device_put uses the live session instead.
 * Each call builds a client, sends, and then tells a transport failure from a refusal by status.
 */
#include "agent/service.h"

#include "platform/service_answer.h"
#include "session/config_file.h"
#include "session/state.h"

#include <fmt/format.h>

namespace ostrel::agent {
namespace {

bool ok_status(int status) { return status >= 200 && status <= 299; }

http::Request request_of(std::string method, std::string path, const RequestBounds& bounds) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(path);
  // Zero means no bound and leaves the request's own default. RunContext::left gives at least 1
  // ms, so a job past its deadline does not fall into that case.
  if (bounds.timeout.count() > 0) r.timeout = bounds.timeout;
  r.abort = bounds.abort;
  return r;
}

// An empty or undecodable body becomes null, for callers that can still go by the status alone.
json body_json(const std::string& body) {
  if (body.empty()) return nullptr;
  auto doc = service_answer::parse_ordered(body);
  return doc ? std::move(*doc) : json(nullptr);
}

}  // namespace

// Works byte by byte, so "a/ç" becomes "a%2F%C3%A7": the slash cannot split the path, and a UTF-8
// letter gives one escape per byte.
std::string path_segment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Credentials credentials(App& app) {
  auto& state = app.state<session::SyncState>();
  session::init_dir(app, state);
  Credentials creds;
  // One hold of the lock covers all the fields, so the token and the account are read as a pair.
  std::lock_guard lock(state.mutex);
  creds.session.token = state.inner.token;
  creds.session.api = state.inner.api;
  creds.session.cfg.device_id = state.inner.cfg.device_id;
  creds.session.cfg.device_key = state.inner.cfg.device_key;
  creds.account = state.inner.account;
  return creds;
}

// Goes by whoever is signed in at the moment of the call, unlike the overload below.
std::expected<session::ServerClient, std::string> server_client(App& app) {
  auto& state = app.state<session::SyncState>();
  std::lock_guard lock(state.mutex);
  return session::client(state.inner);
}

std::expected<session::ServerClient, std::string> server_client(const Credentials& creds) {
  return session::client(creds.session);
}

std::expected<Conn, std::string> get_conn(const Credentials& creds, std::optional<std::int64_t> connection_id,
                                          const RequestBounds& bounds) {
  if (!connection_id) return std::unexpected("İşte bağlantı yok");
  auto server = server_client(creds);
  if (!server) return std::unexpected(server.error());
  auto answer = server->send(request_of("GET", fmt::format("/api/connections/{}", *connection_id), bounds));
  if (!answer) return std::unexpected(session::request_error(answer.error()));
  if (!ok_status(answer->status))
    return std::unexpected(fmt::format("Bağlantı bilgisi alınamadı (HTTP {})", answer->status));
  // Undecodable JSON is an error here, not null as in body_json, since a job cannot go on without
  // its connection profile.
  auto record = service_answer::parse_ordered(answer->body);
  if (!record) return std::unexpected(record.error().message);
  return Conn::from_record(std::move(*record));
}

std::expected<void, std::string> post_result(const Credentials& creds, const std::string& job_id, const json& body) {
  auto server = server_client(creds);
  if (!server) return std::unexpected(server.error());
  // No RequestBounds apply, so the abort flag of a job that was cut does not stop the post of its
  // own outcome. The id is encoded to stay one path segment.
  auto answer = server->send_json("POST", "/api/device-agent/jobs/" + path_segment(job_id) + "/result", body,
                                  http::Replay::Never);
  if (!answer) return std::unexpected(session::request_error(answer.error()));
  // RunningJobs::report_stopped compares this whole text with its HTTP 404 form to drop forgotten
  // jobs; change both together.
  if (!ok_status(answer->status)) return std::unexpected(fmt::format("sonuç gönderilemedi: HTTP {}", answer->status));
  return {};
}

std::expected<json, std::string> device_put(App& app, std::int64_t device_id, const json& body) {
  auto server = server_client(app);
  if (!server) return std::unexpected(server.error());
  // Replay is allowed because a repeated PUT of the same body leaves the same settings.
  auto answer =
      server->send_json("PUT", fmt::format("/api/device-agent/devices/{}", device_id), body, http::Replay::Allowed);
  if (!answer) return std::unexpected(session::request_error(answer.error()));
  // Decoded before the status is checked, because a refusal may carry its reason in the body: a
  // 409 with {"error":"x"} yields "x", while an empty or missing error yields "HTTP 409".
  json doc = body_json(answer->body);
  if (ok_status(answer->status)) return doc;
  if (doc.is_object()) {
    auto it = doc.find("error");
    if (it != doc.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return std::unexpected(it->get<std::string>());
  }
  return std::unexpected(fmt::format("HTTP {}", answer->status));
}

std::expected<json, std::string> fetch_devices(const Credentials& creds, const RequestBounds& bounds) {
  auto server = server_client(creds);
  if (!server) return std::unexpected(server.error());
  auto answer = server->send(request_of("GET", "/api/device-agent/devices", bounds));
  if (!answer) return std::unexpected(session::request_error(answer.error()));
  if (!ok_status(answer->status)) return std::unexpected(session::api_err(*answer));
  return session::json_body(*answer);
}

}  // namespace ostrel::agent
