#pragma once
// Verification of minisign signatures (Ed25519 through libsodium): the prehashed form "ED" (BLAKE2b-512
// of the file) and the legacy form "Ed", each with the global signature over the trusted comment.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::shell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the public key from minisign's text: its two lines (an untrusted comment and the key line) or
// the key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// Reads the public key from the Base64 encoding of minisign's two-line public-key text, the form the
// deployment settings hold.
std::expected<PublicKey, std::string> parse_encoded_public_key(std::string_view base64);

// Checks the signature file's text (as minisign writes it: untrusted comment, signature line, trusted
// comment, global signature) against the message, and answers the trusted comment that the key vouches
// for along with the message. The error says what failed.
std::expected<std::string, std::string> verify(const PublicKey& key, std::span<const std::uint8_t> message,
                                               std::string_view signature_text);

}  // namespace ostrel::shell::minisign
