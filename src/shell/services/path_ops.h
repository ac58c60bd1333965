#pragma once
// Path text operations for the page, with the POSIX rules of the web's usual path library: "." and ".."
// are folded lexically, repeated "/" collapse, nothing touches the disk.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::shell::paths {

// Lexical normal form; "" becomes "."; a trailing "/" is kept.
std::string normalize(std::string_view path);
// The non-empty parts joined with "/" and normalised; no parts gives ".".
std::string join(std::span<const std::string> parts);
// From the right, until the result is absolute (the working folder last), then normalised without a
// trailing "/".
std::string resolve(std::span<const std::string> parts, std::string_view working_folder);
bool is_absolute(std::string_view path);
// The last part; ext is removed from its end when it matches and is not the whole name.
std::string basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);
// Everything before the last part; "." for a bare name, "/" for the root.
std::string dirname(std::string_view path);
// The last part's extension from its last "." ("" when the name has none or begins with its only ".").
std::string extname(std::string_view path);

}  // namespace ostrel::shell::paths
