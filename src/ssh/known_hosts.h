#pragma once
// Trust on first use of SSH server keys, kept in known_hosts.json in the application data folder.
//
// The store is a JSON object from "host:port" to the key's fingerprint (SHA-256 of the key's wire form,
// base64 without padding). Every check reads, extends and rewrites the file under one process-wide lock,
// through a temporary file renamed into place, so two handshakes never lose each other's entries. Only a
// missing file counts as empty: a file that exists but cannot be read or parsed refuses every connection
// and is left untouched, since treating it as empty would accept any key for every host.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace ostrel::ssh {

// The fingerprint text of a key from the SHA-256 digest of its wire form (RFC 4253, section 6.6): standard
// base64 without "=" padding, 43 characters for a 32-byte digest.
std::string fingerprint_text(std::span<const std::uint8_t> sha256_digest);

// The outcome of a server-key check; `reason` says why a key was refused.
struct KeyVerdict {
  bool accepted = false;
  std::string reason;
};

// The server-key policy of one connection.
struct ClientHandler {
  std::string host;  // exactly as the caller gave it
  std::filesystem::path known_hosts;
  std::uint16_t port = 22;

  // Accepts the key when the store holds the same fingerprint for host:port, or when the store has no entry
  // for it (the key is then added). Never throws. Keys added during this run are also remembered in memory,
  // so a failed write does not make the next connection to the same host a first use again.
  KeyVerdict check_server_key(const std::string& key_fingerprint) const;
};

}  // namespace ostrel::ssh
