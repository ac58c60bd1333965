#include "session/client.h"

#include "platform/charset.h"
#include "platform/service_answer.h"
#include "platform/text.h"

#include <fmt/format.h>

namespace ostrel::session {
namespace {

// Bytes 0x00..0x08, 0x0A..0x1F and 0x7F; the tab and every byte from 0x80 up may stand in a header value.
bool has_control_byte(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != 0x09) || c == 0x7F) return true;
  return false;
}

bool is_unavailable(int status) { return status == 502 || status == 503 || status == 504; }

// The first `count` scalar values of valid UTF-8 text.
std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

ServerClient::ServerClient(std::string api, http::HeaderList headers)
    : api_(std::move(api)),
      http_(http::ClientDefaults{std::move(headers),
                                 std::chrono::duration_cast<std::chrono::milliseconds>(kServerTimeout)}) {}

void ServerClient::keep_with_the_service(http::Request& request, std::string& refused) const {
  request.url = api_ + request.url;
  // The device key never expires: it, the token and whatever the request carries go to the service's own
  // origin or nowhere. No caller needs a redirect to another host, so one ends the request before
  // anything is sent there.
  request.allow_redirect = [&api = api_, &refused, caller = std::move(request.allow_redirect)](std::string_view next) {
    if (!http::same_origin(api, next)) {
      refused = std::string(next);
      return false;
    }
    return !caller || caller(next);
  };
}

namespace {

// The answer, with the reason in its message when it ended at a redirect to another origin.
http::Outcome<http::Response> naming_the_refusal(http::Outcome<http::Response> answer, const std::string& refused) {
  if (!answer && !refused.empty() && answer.error().kind == http::ErrorKind::Redirect)
    answer.error().message = fmt::format(
        "the service sent it to another origin ({}), which is not given the session's credentials", refused);
  return answer;
}

}  // namespace

http::Outcome<http::Response> ServerClient::send(http::Request request) {
  std::string refused;
  keep_with_the_service(request, refused);
  // An answer read into memory is a JSON document unless the caller bounded it as data.
  service_answer::bound(request);
  return naming_the_refusal(http_.send(request), refused);
}

http::Outcome<http::Response> ServerClient::send_streamed(http::Request request, const http::HeadHandler& on_head,
                                                          const http::ChunkHandler& on_chunk) {
  std::string refused;
  keep_with_the_service(request, refused);
  if (request.max_body == 0) return naming_the_refusal(http_.send_streamed(request, on_head, on_chunk), refused);
  // A streamed body with a bound (a block) ends as a transfer error once it passes the bound.
  std::size_t seen = 0;
  bool over = false;
  auto counted = [&](std::span<const char> chunk) {
    seen += chunk.size();
    if (seen > request.max_body) {
      over = true;
      return false;
    }
    return on_chunk(chunk);
  };
  auto answer = naming_the_refusal(http_.send_streamed(request, on_head, counted), refused);
  if (over)
    return std::unexpected(
        http::Error{http::ErrorKind::Transfer, "the answer is larger than its bound", request.url, true});
  return answer;
}

http::Outcome<http::Response> ServerClient::get(std::string_view path) {
  http::Request request;
  request.url = std::string(path);
  return send(std::move(request));
}

http::Outcome<http::Response> ServerClient::send_json(std::string_view method, std::string_view path, const json& body,
                                                      http::Replay replay) {
  http::Request request;
  request.method = std::string(method);
  request.url = std::string(path);
  request.replay = replay;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return send(std::move(request));
}

std::expected<ServerClient, std::string> client(const Inner& inner) {
  http::HeaderList headers;
  std::string authorization = "Bearer " + inner.token;
  if (has_control_byte(authorization)) return std::unexpected("token");
  headers.emplace_back("Authorization", std::move(authorization));
  if (inner.cfg.device_id && inner.cfg.device_key) {
    std::string id = std::to_string(*inner.cfg.device_id);
    if (has_control_byte(id)) return std::unexpected("dev");
    if (has_control_byte(*inner.cfg.device_key)) return std::unexpected("key");
    headers.emplace_back("X-Sync-Device", std::move(id));
    headers.emplace_back("X-Sync-Key", *inner.cfg.device_key);
  }
  return ServerClient(inner.api, std::move(headers));
}

std::string api_err(const http::Response& response) {
  const int status = response.status;
  std::optional<std::string> named;
  if (auto type = response.header("content-type")) named = charset::of_content_type(*type);
  const std::string text = charset::decode(response.body, named);

  if (auto doc = service_answer::parse_ordered(text); doc && doc->is_object()) {
    auto error = doc->find("error");
    if (error != doc->end() && error->is_string()) return error->get<std::string>();
  }
  if (is_unavailable(status))
    return fmt::format("Sunucuya şu an ulaşılamıyor (HTTP {}), birazdan tekrar denenecek", status);
  std::string_view trimmed = text::trim(text);
  std::string lowered = text::to_lower_ascii(trimmed);
  if (trimmed.empty() || lowered.starts_with("<!doctype") || lowered.starts_with("<html") ||
      lowered.find("<body") != std::string::npos)
    return fmt::format("Sunucu hatası (HTTP {})", status);
  return fmt::format("HTTP {}: {}", status, first_scalars(text, 160));
}

std::string request_error(const http::Error& error) {
  std::string text = http::failure_text(error);
  // A redirect that was not followed says why: a service that moved reads differently from one that
  // sends the device's requests elsewhere.
  if (error.kind == http::ErrorKind::Redirect && !error.message.empty()) text += ": " + error.message;
  return text;
}

std::expected<void, std::string> check_status(const http::Outcome<http::Response>& answer) {
  if (!answer) return std::unexpected(request_error(answer.error()));
  if (answer->status < 200 || answer->status > 299) return std::unexpected(api_err(*answer));
  return {};
}

std::expected<json, std::string> json_body(const http::Response& response) {
  auto doc = service_answer::parse_ordered(response.body);
  if (!doc) return std::unexpected(std::string(kDecodeError));
  return std::move(*doc);
}

}  // namespace ostrel::session
