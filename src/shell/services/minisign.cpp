/*
 * Decodes minisign's text forms and checks Ed25519 signatures with the result. Both key parsers
 * end in the same layout check, and the PublicKey they fill is what verification compares and
 * checks against. Verification runs in a fixed order: line structure, decoded size, algorithm
 * letter, key id, the message signature, and last the signature over the comment, so the comment
 * is returned only after both signature checks pass. No state is kept between calls except
 * libsodium's one-time start.
 */
#include "shell/services/minisign.h"

#include "platform/text.h"
#include "shell/services/base64.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace ostrel::shell::minisign {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init gives 0 on the first start and 1 when the library already runs, so both count as
// ready. The static keeps the first result, a failure included.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The views point into the caller's text, which must outlive them. Blank lines are dropped only at
// the end: "a\r\n\nb\n\n" gives "a", "" and "b", so a blank line in the middle still counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && text::trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return std::unexpected(bytes.error());
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.empty() || lines.size() > 2) return std::unexpected(std::string("malformed public key"));
  if (lines.size() == 2 && lines[0].rfind("untrusted comment:", 0) != 0)
    return std::unexpected(std::string("malformed public key"));
  auto bytes = decode(text::trim(lines.back()));
  // 42 bytes are 2 algorithm letters, 8 of key id and 32 of key; the size must be known before the
  // fixed-length copies below.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected(std::string("malformed public key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::expected<PublicKey, std::string> parse_encoded_public_key(std::string_view base64) {
  auto text = decode(text::trim(base64));
  if (!text) return std::unexpected(std::string("malformed public key"));
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

std::expected<std::string, std::string> verify(const PublicKey& key, std::span<const std::uint8_t> message,
                                               std::string_view signature_text) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
  auto lines = lines_of(signature_text);
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
      lines[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
    return std::unexpected(std::string("malformed signature"));
  auto sig = decode(text::trim(lines[1]));
  // 74 bytes are 2 letters, 8 of key id and the 64-byte signature that starts at offset 10.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E') return std::unexpected(std::string("malformed signature"));
  const char algorithm = static_cast<char>((*sig)[1]);
  if (algorithm != 'd' && algorithm != 'D') return std::unexpected(std::string("unsupported signature algorithm"));
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected(std::string("the signature was made with another key"));
  const std::uint8_t* signature = sig->data() + 10;

  int bad;
  // With 'D' the signed message is the 64-byte hash, with 'd' the message bytes themselves.
  if (algorithm == 'D') {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(signature, message.data(), message.size(), key.key.data());
  }
  if (bad != 0) return std::unexpected(std::string("signature verification failed"));

  auto global = decode(text::trim(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) return std::unexpected(std::string("malformed signature"));
  auto comment = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // which ties the comment to this one signature. The comment is not trimmed, since a dropped
  // trailing space would change the signed bytes.
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
    return std::unexpected(std::string("trusted comment signature failed"));
  return std::string(comment);
}

}  // namespace ostrel::shell::minisign
