/*
 * Performs one HTTP exchange and reports its head as a flat record ready for JSON. probe
 * normalises the method and address, then streams the request with a handler that copies the head
 * and stops the transfer. Whether that copy exists, rather than what the send returned, decides
 * between a result and an error text. The text helpers then shape the copied fields, and
 * http_fields fixes their JSON names.
 */
#include "net/http_probe.h"

#include "base/record.h"
#include "net/client.h"
#include "platform/text.h"

#include <algorithm>
#include <tuple>

namespace ostrel::net {

// The phrases come from this table and not from the server, so a custom phrase sent with a 404
// still shows as "Not Found". A code outside the table, such as 599, gives an empty view. The
// returned views point at string literals and stay valid for the whole run.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string with_scheme(std::string url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return url;
  return "https://" + url;
}

// It is all or nothing: one byte outside the range blanks the whole value instead of being dropped
// from it. An empty value passes the test and also gives "", so the two cases look the same to the
// caller.
std::string visible_value(std::string_view value) {
  bool visible = std::all_of(value.begin(), value.end(), [](char c) {
    // The cast makes the comparison independent of whether char is signed: byte 0xC3 counts as 195
    // and fails the upper bound.
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b < 0x7F);
  });
  return visible ? std::string(value) : std::string();
}

std::expected<HttpResult, std::string> probe(http::Client& client, const std::string& url_text,
                                             std::string_view method_text) {
  std::string method = text::to_upper_ascii(method_text);
  // The check runs on the upper-cased text and before the request is built, so a malformed method
  // never reaches the client.
  if (!http::is_method_token(method)) return std::unexpected(std::string("invalid HTTP method"));

  auto r = request(with_scheme(url_text), method);
  // The body is never read: the exchange ends as soon as the final head is in.
  std::optional<http::Response> head;
  // Returning false ends the transfer, so the send may report a failure even though the head
  // arrived. The head is copied because the reference belongs to the callback.
  auto answer = client.send_streamed(
      r,
      [&](const http::Response& h) {
        head = h;
        return false;
      },
      nullptr);
  // No head means that the exchange failed before one was delivered, and then the client's error
  // is the one to show. Testing the send's outcome first would turn a deliberate stop into an
  // error.
  if (!head) {
    if (answer) head = std::move(*answer);  // cannot happen: the handler always stops the transfer
    else return std::unexpected(error_text(answer.error()));
  }

  HttpResult result;
  result.status = static_cast<std::uint16_t>(head->status);
  // Success means 200 to 299, so 204 is ok while 304 and 404 are not. Those still give a full
  // result, not an error.
  result.ok = head->status >= 200 && head->status <= 299;
  result.status_text = std::string(reason_phrase(head->status));
  // Repeated headers stay separate entries in their original order. A header whose value was
  // blanked keeps its name in the list.
  for (const auto& [name, value] : head->headers)
    result.headers.emplace_back(text::to_lower_ascii(name), visible_value(value));
  // The conversion to whole milliseconds truncates, so 12.9 ms is reported as 12.
  result.elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(head->head_time).count());
  result.final_url = head->effective_url;
  result.server_ip = head->peer_ip;
  return result;
}

namespace {

// The headers go as [name, value] pairs, in the order the server sent them.
const auto& http_fields() {
  // Built on the first call and shared afterwards. The strings are the JSON keys, so a reader of
  // the output depends on them, whereas the C++ members can be renamed freely.
  static const auto fields = std::tuple{record::required("ok", &HttpResult::ok),
                                        record::required("status", &HttpResult::status),
                                        record::required("statusText", &HttpResult::status_text),
                                        record::required("headers", &HttpResult::headers),
                                        record::required("elapsedMs", &HttpResult::elapsed_ms),
                                        record::required("finalUrl", &HttpResult::final_url),
                                        record::required("serverIp", &HttpResult::server_ip)};
  return fields;
}

}  // namespace

json to_json(const HttpResult& r) { return record::write(r, http_fields()); }

}  // namespace ostrel::net
