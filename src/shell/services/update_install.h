#pragma once
// Installing a self-update package: the package is checked against the configured minisign key before
// anything on disk changes, then it replaces the program's executable in one rename.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::shell::update {

// Checks the package against the public key (Base64 of minisign's two-line text) and the signature
// (Base64 of the .minisig text). Fails closed: an empty or unreadable key, a malformed signature, another
// key's signature or a changed byte all give "update rejected: ..." (or "no update key configured").
std::expected<void, std::string> verify_package(std::string_view encoded_public_key,
                                                std::span<const std::uint8_t> package,
                                                std::string_view encoded_signature);

// Replaces the file at target with the package: a temporary file in the same folder, mode 0755, then a
// rename over the target. A failure leaves the target as it was.
std::expected<void, std::string> install_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> package);

// verify_package, then install_executable; nothing is written unless the signature holds.
std::expected<void, std::string> verify_and_install(std::string_view encoded_public_key,
                                                    std::span<const std::uint8_t> package,
                                                    std::string_view encoded_signature,
                                                    const std::filesystem::path& target);

// The file of the program that runs now (the target of /proc/self/exe).
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace ostrel::shell::update
