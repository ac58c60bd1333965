#pragma once
// The HTTP client of the network tools and the texts of its failures.

#include "platform/http_client.h"
#include "platform/json_read.h"

#include <chrono>
#include <string>
#include <string_view>

namespace ostrel::net {

inline constexpr std::string_view kUserAgent = "ZemlorOstrel/1.0";
inline constexpr std::chrono::seconds kRequestTimeout{15};
// The longest JSON answer the tools read; the services' real answers are a few kilobytes.
inline constexpr std::size_t kMaxJsonBody = 1 << 20;

// A request to the address with the tools' User-Agent, time limit and body limit; redirects are followed.
http::Request request(std::string url, std::string method = "GET");

// The user's text of a failed exchange: the kind of failure, then " for url (...)" where the address
// belongs to it ("error sending request for url (https://example.com/)").
std::string error_text(const http::Error& error);

// The text for a body that was read but is not the JSON the tool expects.
inline constexpr std::string_view kDecodeError = "error decoding response body";
// kDecodeError, with the reason when the document is refused for its depth rather than its syntax.
std::string decode_error(const json_read::ParseError& error);

// The address with the bytes that may not appear in a URL (controls, space, non-ASCII, quotes, angle
// brackets, braces, backtick) percent-encoded, as a browser does before it sends a typed address.
std::string encode_unsafe(std::string_view url);

}  // namespace ostrel::net
