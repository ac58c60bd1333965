#pragma once
// The HTTP client of the network tools and the texts of its failures.

#include "platform/http_client.h"

#include <chrono>
#include <string>
#include <string_view>

namespace ostrel::net {

inline constexpr std::string_view kUserAgent = "ZemlorOstrel/1.0";
inline constexpr std::chrono::seconds kRequestTimeout{15};

// A request to the address with the tools' User-Agent and time limit; redirects are followed.
http::Request request(std::string url, std::string method = "GET");

// The user's text of a failed exchange: the kind of failure, then " for url (...)" where the address
// belongs to it ("error sending request for url (https://example.com/)").
std::string error_text(const http::Error& error);

// The text for a body that was read but is not the JSON the tool expects.
inline constexpr std::string_view kDecodeError = "error decoding response body";

// The address with the bytes that may not appear in a URL (controls, space, non-ASCII, quotes, angle
// brackets, braces, backtick) percent-encoded, as a browser does before it sends a typed address.
std::string encode_unsafe(std::string_view url);

}  // namespace ostrel::net
