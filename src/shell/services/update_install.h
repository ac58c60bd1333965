#pragma once
// Installing a self-update package: the package is checked against the configured minisign key, and the
// signature's trusted comment against the version and platform the manifest offers, before anything on
// disk changes; then it replaces the program's executable in one rename.
//
// The trusted comment of a package's signature names what the key signed it as:
//   product:com.zemlor.ostrel version:0.2.0 platform:linux-x86_64
// (fields apart by spaces or tabs, in any order; other fields, such as minisign's timestamp, may be
// there). A package signed for another version or platform is refused, so that a manifest cannot offer
// an old or foreign package that the key once signed under a newer version number.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::shell::update {

struct PackageIdentity {
  std::string product;   // the application's identifier
  std::string version;   // a semantic version; compared by precedence, so "v0.2.0" is "0.2.0"
  std::string platform;  // the app_platform word ("linux-x86_64")
};

// The identity a trusted comment names, or empty when a field is missing.
std::optional<PackageIdentity> identity_of(std::string_view trusted_comment);
// The trusted comment the release side writes for an identity.
std::string trusted_comment_of(const PackageIdentity& identity);

// Checks the package against the public key (Base64 of minisign's two-line text) and the signature
// (Base64 of the .minisig text), and the identity its trusted comment names against `expected`. Fails
// closed: an empty or unreadable key, a malformed signature, another key's signature, a changed byte or
// another identity give "update rejected: ..." (or "no update key configured").
std::expected<void, std::string> verify_package(std::string_view encoded_public_key,
                                                std::span<const std::uint8_t> package,
                                                std::string_view encoded_signature, const PackageIdentity& expected);
// The same for a package that lies in a file; the file is mapped, never read whole into memory.
std::expected<void, std::string> verify_package_file(std::string_view encoded_public_key,
                                                     const std::filesystem::path& file,
                                                     std::string_view encoded_signature,
                                                     const PackageIdentity& expected);

// Replaces the file at target with the package: a temporary file in the same folder, mode 0755, then a
// rename over the target. A failure leaves the target as it was.
std::expected<void, std::string> install_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> package);
// Replaces the file at target with the file `verified`, which lies in the same folder: mode 0755,
// flushed to disk, renamed over the target. A failure leaves the target as it was.
std::expected<void, std::string> install_file(const std::filesystem::path& target,
                                              const std::filesystem::path& verified);

// verify_package, then install_executable; nothing is written unless the signature holds.
std::expected<void, std::string> verify_and_install(std::string_view encoded_public_key,
                                                    std::span<const std::uint8_t> package,
                                                    std::string_view encoded_signature, const PackageIdentity& expected,
                                                    const std::filesystem::path& target);

// The file of the program that runs now (the target of /proc/self/exe).
std::expected<std::filesystem::path, std::string> running_executable();

}  // namespace ostrel::shell::update
