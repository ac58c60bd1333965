#pragma once
// Reading a private-key file that the user picked in the connection form.

#include <expected>
#include <filesystem>
#include <string>

namespace ostrel::ssh {

// The file's text, unchanged, or the user's text: unreadable, larger than 64 KiB, not UTF-8, or without a
// "PRIVATE KEY" block (a public key picked by mistake).
std::expected<std::string, std::string> read_key_file(const std::filesystem::path& path);

}  // namespace ostrel::ssh
