#include "ssh/private_key.h"

#include <glib.h>

#include <cstring>
#include <string_view>

namespace ostrel::ssh {

namespace {

constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshMagic{"openssh-key-v1\0", 15};

// The cipher name of an OpenSSH-form key, or empty when the text is not one.
std::string openssh_cipher(const std::string& text) {
  auto begin = text.find(kOpensshBegin);
  if (begin == std::string::npos) return {};
  begin += kOpensshBegin.size();
  auto end = text.find(kOpensshEnd, begin);
  if (end == std::string::npos) return {};
  std::string body;
  for (char c : std::string_view(text).substr(begin, end - begin))
    if (!g_ascii_isspace(c)) body += c;
  gsize len = 0;
  guchar* raw = g_base64_decode(body.c_str(), &len);
  std::string cipher;
  if (raw && len >= kOpensshMagic.size() + 4 && std::memcmp(raw, kOpensshMagic.data(), kOpensshMagic.size()) == 0) {
    const guchar* p = raw + kOpensshMagic.size();
    std::uint32_t n = (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    if (n <= len - kOpensshMagic.size() - 4) cipher.assign(reinterpret_cast<const char*>(p + 4), n);
  }
  if (raw) {
    explicit_bzero(raw, len);
    g_free(raw);
  }
  explicit_bzero(body.data(), body.size());
  return cipher;
}

}  // namespace

bool key_is_encrypted(const std::string& text) {
  if (text.find("ENCRYPTED") != std::string::npos) return true;  // PEM Proc-Type or encrypted PKCS#8
  std::string cipher = openssh_cipher(text);
  return !cipher.empty() && cipher != "none";
}

std::expected<KeyPtr, std::string> decode_private_key(const std::string& text,
                                                      const std::optional<std::string>& passphrase) {
  const bool encrypted = key_is_encrypted(text);
  if (encrypted && !passphrase) return std::unexpected("the key is encrypted and no pass phrase was given");
  ssh_key key = nullptr;
  int rc =
      ssh_pki_import_privkey_base64(text.c_str(), passphrase ? passphrase->c_str() : nullptr, nullptr, nullptr, &key);
  if (rc != SSH_OK || !key) {
    if (key) ssh_key_free(key);
    if (encrypted) return std::unexpected("wrong pass phrase, or the key cannot be read");
    return std::unexpected("not a private key in a supported form (OpenSSH or PEM)");
  }
  return KeyPtr(key);
}

}  // namespace ostrel::ssh
