#pragma once
// Decoding a private-key file (OpenSSH or PEM form, optionally encrypted) for public-key logins.

#include <libssh/libssh.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::ssh {

struct KeyDeleter {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// The decoded key, or a description of why it could not be decoded (a missing or wrong pass phrase, an
// unknown format). An absent pass phrase and an empty one differ: only the second is tried on an
// encrypted key.
std::expected<KeyPtr, std::string> decode_private_key(const std::string& text,
                                                      const std::optional<std::string>& passphrase);

// Whether the key text names an encrypted key (PEM "ENCRYPTED" headers or an OpenSSH key whose cipher is
// not "none").
bool key_is_encrypted(const std::string& text);

}  // namespace ostrel::ssh
