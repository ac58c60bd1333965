#pragma once
// One authenticated SSH connection, opened by connect_handle for a terminal, an SFTP session or an agent
// job; connections are never shared between those.
//
// libssh lets only one thread use a session at a time: whoever touches `session` (or a channel or SFTP
// session on it) holds `mutex`, or owns the connection outright on a thread of its own.

#include "base/app.h"

#include <libssh/libssh.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::ssh {

struct SessionDeleter {
  void operator()(ssh_session s) const;  // disconnects, then frees
};
struct ChannelDeleter {
  void operator()(ssh_channel c) const { ssh_channel_free(c); }
};
using SessionPtr = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionDeleter>;
using ChannelPtr = std::unique_ptr<std::remove_pointer_t<ssh_channel>, ChannelDeleter>;

struct Connection {
  std::mutex mutex;
  SessionPtr session;
};

struct ConnectArgs {
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> private_key;  // the whole key file as text
};

// Connects, checks the server key against known_hosts.json in the application data folder and
// authenticates, or answers the user's text. Blocks the calling thread; holds no lock of the system while
// it waits on the network. libssh reads none of the user's SSH configuration: the connection goes to the
// host exactly as given.
std::expected<std::unique_ptr<Connection>, std::string> connect_handle(App& app, const ConnectArgs& args);

// The user's text of a connection that failed before the server's key was seen, from libssh's text: a
// refused connection, one the server closed during the handshake, one that timed out, or another failure.
std::string connect_error(const std::string& library_text);

// libssh's last error on the session, as valid UTF-8.
std::string last_error(ssh_session session);

}  // namespace ostrel::ssh
