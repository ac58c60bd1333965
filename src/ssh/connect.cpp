#include "ssh/connection.h"

#include "platform/text.h"
#include "ssh/known_hosts.h"
#include "ssh/private_key.h"

#include <fmt/format.h>

#include <mutex>

namespace ostrel::ssh {

void SessionDeleter::operator()(ssh_session s) const {
  if (ssh_is_connected(s)) ssh_disconnect(s);
  ssh_free(s);
}

std::string last_error(ssh_session session) { return text::repair_utf8(ssh_get_error(session)); }

namespace {

// A key that differs from the stored one is the only failure named after the key; the others say what
// the network or the server did, so that a busy server (OpenSSH's MaxStartups drops the connection before
// the handshake) does not send the user hunting for an attack.
constexpr const char* kKeyRefused = "Bağlantı hatası (anahtar değişmiş olabilir): {}";
constexpr const char* kConnectFailed = "Bağlantı hatası: {}";
constexpr const char* kRefused = "Bağlantı reddedildi: {}";
constexpr const char* kClosedInHandshake = "Sunucu bağlantıyı el sıkışma sırasında kapattı: {}";
constexpr const char* kTimedOut = "Bağlantı zaman aşımına uğradı: {}";

bool has(const std::string& text, std::string_view part) {
  return text::to_lower_ascii(text).find(part) != std::string::npos;
}

}  // namespace

std::string connect_error(const std::string& library_text) {
  const std::string& t = library_text;
  if (has(t, "refused")) return fmt::format(kRefused, t);
  if (has(t, "timeout") || has(t, "timed out")) return fmt::format(kTimedOut, t);
  if (has(t, "disconnected") || has(t, "closed") || has(t, "reset by peer") || has(t, "banner") ||
      has(t, "broken pipe") || has(t, "socket error") || has(t, "kex") || has(t, "end of file"))
    return fmt::format(kClosedInHandshake, t);
  return fmt::format(kConnectFailed, t);
}

namespace {

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

// The fingerprint of the key the server offered during the handshake, or empty when libssh has none.
std::string server_fingerprint(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK || !key) return {};
  unsigned char* hash = nullptr;
  size_t len = 0;
  int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len);
  ssh_key_free(key);
  if (rc != SSH_OK || !hash) return {};
  std::string text = fingerprint_text({hash, len});
  ssh_clean_pubkey_hash(&hash);
  return text;
}

bool blank(const std::string& s) { return text::trim(s).empty(); }

}  // namespace

std::expected<std::unique_ptr<Connection>, std::string> connect_handle(App& app, const ConnectArgs& args) {
  init_library();
  std::filesystem::path data;
  try {
    data = app.data_dir();
  } catch (const std::exception& e) { return std::unexpected(fmt::format("Veri dizini bulunamadı: {}", e.what())); }
  const ClientHandler handler{args.host, data / "known_hosts.json", args.port};

  SessionPtr session(ssh_new());
  if (!session) return std::unexpected(fmt::format(kConnectFailed, "out of memory"));
  ssh_session s = session.get();
  // Nothing of the user's ~/.ssh/config (ProxyCommand, host aliases) may redirect the connection.
  bool process_config = false;
  unsigned int port = args.port;
  int nodelay = 1;
  int verbosity = SSH_LOG_NOLOG;
  if (ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_HOST, args.host.c_str()) < 0 || ssh_options_set(s, SSH_OPTIONS_PORT, &port) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_USER, args.username.c_str()) < 0 ||
      ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay) < 0)
    return std::unexpected(fmt::format(kConnectFailed, last_error(s)));

  if (ssh_connect(s) != SSH_OK) return std::unexpected(connect_error(last_error(s)));
  // The key is decided before any credential leaves this machine.
  std::string offered = server_fingerprint(s);
  if (offered.empty()) return std::unexpected(fmt::format(kConnectFailed, "the server offered no host key"));
  if (auto verdict = handler.check_server_key(offered); !verdict.accepted)
    return std::unexpected(fmt::format(kKeyRefused, verdict.reason));

  int rc;
  if (args.private_key && !blank(*args.private_key)) {
    auto key = decode_private_key(*args.private_key, args.password);
    if (!key) return std::unexpected(fmt::format("Özel anahtar çözülemedi: {}", key.error()));
    rc = ssh_userauth_publickey(s, nullptr, key->get());
  } else {
    rc = ssh_userauth_password(s, nullptr, args.password ? args.password->c_str() : "");
  }
  if (rc == SSH_AUTH_ERROR) return std::unexpected(fmt::format("Kimlik doğrulama hatası: {}", last_error(s)));
  if (rc != SSH_AUTH_SUCCESS) return std::unexpected("Kimlik doğrulama başarısız (kullanıcı adı/parola/anahtar)");

  auto conn = std::make_unique<Connection>();
  conn->session = std::move(session);
  return conn;
}

}  // namespace ostrel::ssh
