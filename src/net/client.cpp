/*
 * Prepares requests with the tools' common limits and turns transport and JSON failures into text
 * for the user.
 */
#include "net/client.h"

#include <fmt/format.h>

namespace ostrel::net {

http::Request request(std::string url, std::string method) {
  http::Request r;
  r.method = std::move(method);
  r.url = encode_unsafe(url);
  r.user_agent = std::string(kUserAgent);
  r.timeout = kRequestTimeout;
  r.redirects = http::Redirects::Follow;
  r.max_body = kMaxJsonBody;
  return r;
}

std::string error_text(const http::Error& error) { return http::failure_text(error); }

std::string decode_error(const json_read::ParseError& error) {
  // Only excessive depth adds the parser's message; other parse errors give the fixed text alone.
  if (error.kind == json_read::ParseError::Kind::TooDeep) return fmt::format("{}: {}", kDecodeError, error.message);
  return std::string(kDecodeError);
}

std::string encode_unsafe(std::string_view url) {
  static constexpr std::string_view kUnsafe = " \"<>`{}";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    // Bytes are encoded singly, so a UTF-8 é becomes %C3%A9. A percent sign passes through, which
    // keeps an existing %20 from turning into %2520.
    if (c < 0x20 || c >= 0x7F || kUnsafe.find(static_cast<char>(c)) != std::string_view::npos) {
      out += fmt::format("%{:02X}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace ostrel::net
