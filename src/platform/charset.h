#pragma once
// Decoding the bodies of HTTP answers into UTF-8 text, as browsers and common HTTP libraries do.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::charset {

// The value of the charset parameter of a Content-Type field (quotes removed), or empty when none.
std::optional<std::string> of_content_type(std::string_view content_type);

// The bytes as UTF-8 text, decoded with the named character set (UTF-8 when none is named or the name is
// unknown); a byte-order mark decides over the name and is dropped; invalid sequences become U+FFFD.
std::string decode(std::string_view bytes, std::optional<std::string_view> charset);

}  // namespace ostrel::charset
