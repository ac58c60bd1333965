#pragma once
// Standard Base64 (with padding), the form bytes take on the bridge.

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::shell::base64 {

std::string encode(std::string_view bytes);
// Line breaks, tabs and spaces are ignored; anything else that is not Base64 is an error.
std::expected<std::string, std::string> decode(std::string_view text);

}  // namespace ostrel::shell::base64
