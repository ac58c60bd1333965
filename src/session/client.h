#pragma once
// The server client of the device session and its error texts. Every request the native side sends to
// the service for this device goes through a ServerClient made by `client`, so the service sees one set
// of headers and the user one family of error texts.

#include "platform/http_client.h"
#include "session/state.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::session {

inline constexpr std::chrono::seconds kServerTimeout{600};

// The client of one operation (it may send several requests); not shared between tasks or threads. Its
// requests, with the session's headers and their bodies, go to the service's origin (scheme, host and
// port) only: a redirect elsewhere ends the request with ErrorKind::Redirect before anything is sent there.
class ServerClient {
 public:
  ServerClient(std::string api, http::HeaderList headers);

  // The request with the API base put before the path (which begins with "/api/"); the session's headers
  // and the 600 s limit are added by the client.
  http::Outcome<http::Response> send(http::Request request);
  http::Outcome<http::Response> get(std::string_view path);
  // The request with its answer's body handed over piece by piece as it arrives (see http::Client).
  http::Outcome<http::Response> send_streamed(http::Request request, const http::HeadHandler& on_head,
                                              const http::ChunkHandler& on_chunk);
  // A JSON body (compact, with content type application/json) with the method. Whether the request
  // may reach the service twice is the caller's to say: one that changes what the service holds (a
  // commit, a registration, a job's result) is sent with http::Replay::Never.
  http::Outcome<http::Response> send_json(std::string_view method, std::string_view path, const json& body,
                                          http::Replay replay);

  const std::string& api() const { return api_; }

 private:
  // Puts the API base before the path and lets the request follow redirects within the service's origin
  // only; the address of a refused one is written to `refused`, which must outlive the request.
  void keep_with_the_service(http::Request& request, std::string& refused) const;

  std::string api_;
  http::Client http_;
};

// Builds the client from the locked state: "Authorization: Bearer <token>" always, and "X-Sync-Device"
// and "X-Sync-Key" when the configuration holds both a device id and a key. Fails with "token", "dev" or
// "key" when that value would hold a control character. Reads only; call it with the state's mutex held,
// then unlock before sending.
std::expected<ServerClient, std::string> client(const Inner& inner);

// The user's text of a failed answer (status outside 200..299): the service's own "error" text, or the
// texts for an unreachable service, an HTML or empty body, or the status with the start of the body.
std::string api_err(const http::Response& response);

// The user's text of an exchange that failed before a complete answer arrived; one that never reached
// an answer says "error sending request", a redirect that was not followed says why.
std::string request_error(const http::Error& error);

// The outcome of a request whose answer counts only by its status: nothing for 2xx, else the text of
// request_error (no answer) or api_err (another status).
std::expected<void, std::string> check_status(const http::Outcome<http::Response>& answer);

// The text of a 2xx answer whose body is not the JSON the caller expects.
inline constexpr std::string_view kDecodeError = "error decoding response body";

// The answer's body as JSON, or kDecodeError.
std::expected<json, std::string> json_body(const http::Response& response);

}  // namespace ostrel::session
