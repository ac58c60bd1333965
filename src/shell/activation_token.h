#pragma once
// The activation-token file: how a second launch started by the desktop for a deep link passes the
// desktop's window-activation token to the running instance, which uses it to raise its window.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::activation {

inline constexpr std::string_view kFileName = "zemlor-activation-token";
inline constexpr std::string_view kLinkPrefix = "zemlor://";

// XDG_RUNTIME_DIR (unchanged; empty means the current directory) joined with the file name when it is set
// and valid UTF-8; else, in the system's temporary folder that every user shares, the file name followed
// by "-" and this user's id.
std::filesystem::path token_path();

// Whether a launch with these arguments (program path first) carries a deep link that the token belongs
// to: any argument after the first that begins with "zemlor://". Arguments are bytes, not trimmed.
bool has_deep_link(std::span<const std::string> args);

// Step one of start-up: with a non-empty token and a deep link among the arguments, writes the token
// exactly as given. The file is created with mode 0600, never through a symbolic link, and only when it
// is this user's own regular file (another user could plant one under the name in a shared temporary
// folder). Errors are ignored.
// Returns whether the file was written.
bool hand_off(const std::optional<std::string>& token, std::span<const std::string> args,
              const std::filesystem::path& path);

// Reads, trims and deletes the file; empty when there is no usable token. A file that is not this user's
// own regular file is neither read nor deleted.
std::optional<std::string> take(const std::filesystem::path& path);

}  // namespace ostrel::activation
