// Connecting against the loopback OpenSSH servers: trust on first use, a changed host key, and every
// authentication path with its text.

#include "ssh/connection.h"
#include "ssh_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace ostrel::ssh {
namespace {

using namespace ssh_testing;

std::filesystem::path server_dir() { return std::filesystem::path(env("OSTREL_SSH_SWAP_HOST_KEY")).parent_path(); }

// The fingerprint that ssh-keygen prints for a host key of a set, without its "SHA256:" prefix.
std::string keygen_fingerprint(const std::string& set, const std::string& type) {
  auto pub = server_dir() / ("hostkeys-" + set) / ("ssh_host_" + type + "_key.pub");
  std::string line = run("ssh-keygen -l -E sha256 -f '" + pub.string() + "'");
  auto start = line.find("SHA256:");
  if (start == std::string::npos) return "ssh-keygen failed: " + line;
  return line.substr(start + 7, 43);
}

// A loopback listener that takes connections and does what a server at its limit does with them:
// closes each at once, before a word of the handshake (OpenSSH past MaxStartups).
class ClosingListener {
 public:
  ClosingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no listener");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0 || stop_) {
          if (client >= 0) ::close(client);
          return;
        }
        ::close(client);
      }
    });
  }
  ~ClosingListener() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(Connect, FirstUseStoresTheServersFingerprintAndTheSecondUseAcceptsIt) {
  SshTestApp app;
  auto conn = connect_handle(app, password_login());
  ASSERT_TRUE(conn) << conn.error();
  const std::string entry = env("OSTREL_SSH_HOST") + ":" + std::to_string(port());
  EXPECT_EQ(read_file(app.known_hosts()), "{\n  \"" + entry + "\": \"" + keygen_fingerprint("a", "ed25519") + "\"\n}");
  auto again = connect_handle(app, password_login());
  EXPECT_TRUE(again) << again.error();
}

TEST(Connect, AChangedHostKeyIsRefusedAndTheStoreIsKept) {
  SshTestApp app;
  const std::string swap = env("OSTREL_SSH_SWAP_HOST_KEY");
  ASSERT_EQ(std::system((swap + " a").c_str()), 0);
  auto args = password_login();
  args.port = swap_port();
  ASSERT_TRUE(connect_handle(app, args));
  const std::string stored = read_file(app.known_hosts());

  ASSERT_EQ(std::system((swap + " b").c_str()), 0);
  auto refused = connect_handle(app, args);
  ASSERT_EQ(std::system((swap + " a").c_str()), 0);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Bağlantı hatası (anahtar değişmiş olabilir): ")) << refused.error();
  EXPECT_EQ(read_file(app.known_hosts()), stored);

  auto back = connect_handle(app, args);
  EXPECT_TRUE(back) << back.error();
}

TEST(Connect, EveryKeyFormLogsIn) {
  const std::string passphrase = env("OSTREL_SSH_KEY_PASSPHRASE");
  struct Case {
    const char* key;
    std::optional<std::string> passphrase;
  } cases[] = {
      {"OSTREL_SSH_KEY_OPENSSH", std::nullopt},
      {"OSTREL_SSH_KEY_OPENSSH_ENCRYPTED", passphrase},
      {"OSTREL_SSH_KEY_PEM", std::nullopt},
      {"OSTREL_SSH_KEY_PEM", std::string()},  // an empty password on a plain key is harmless
      {"OSTREL_SSH_KEY_PEM_ENCRYPTED", passphrase},
  };
  SshTestApp app;
  for (const auto& c : cases) {
    auto conn = connect_handle(app, key_login(c.key, c.passphrase));
    EXPECT_TRUE(conn) << c.key << ": " << (conn ? "" : conn.error());
  }
}

TEST(Connect, FailuresAnswerTheirTexts) {
  const std::string rejected = "Kimlik doğrulama başarısız (kullanıcı adı/parola/anahtar)";
  const std::string undecodable = "Özel anahtar çözülemedi: ";
  // Only a key that differs from the stored one is named after the key.
  const std::string refused = "Bağlantı reddedildi: ";
  const std::string closed = "Sunucu bağlantıyı el sıkışma sırasında kapattı: ";
  const std::string unreachable = "Bağlantı hatası: ";
  ClosingListener at_its_limit;
  auto dropped = password_login();
  dropped.host = "127.0.0.1";
  dropped.port = at_its_limit.port();
  auto wrong_password = password_login();
  wrong_password.password = "not the password";
  auto no_password = password_login();
  no_password.password.reset();
  auto unknown_user = password_login();
  unknown_user.username = "nobody-here";
  auto key_user_with_password = password_login();
  key_user_with_password.username = env("OSTREL_SSH_KEY_USER");
  // The password user does not accept the key: the password is only the key's pass phrase, never a login.
  auto key_for_password_user = key_login("OSTREL_SSH_KEY_OPENSSH", env("OSTREL_SSH_PASSWORD"));
  key_for_password_user.username = env("OSTREL_SSH_PASSWORD_USER");
  auto garbage_key = key_login("OSTREL_SSH_KEY_OPENSSH");
  garbage_key.private_key =
      "-----BEGIN OPENSSH PRIVATE KEY-----\nnot base64 at all\n-----END OPENSSH PRIVATE KEY-----\n";
  auto refused_port = password_login();
  refused_port.port = 1;
  auto unresolvable = password_login();
  unresolvable.host = "no-such-host.invalid";

  struct Case {
    const char* what;
    ssh::ConnectArgs args;
    std::string prefix;
    bool exact;
  } cases[] = {
      {"wrong password", wrong_password, rejected, true},
      {"no password", no_password, rejected, true},
      {"unknown user", unknown_user, rejected, true},
      {"key user with a password", key_user_with_password, rejected, true},
      {"key for the password user", key_for_password_user, rejected, true},
      {"encrypted key without a password", key_login("OSTREL_SSH_KEY_OPENSSH_ENCRYPTED"), undecodable, false},
      {"encrypted PEM without a password", key_login("OSTREL_SSH_KEY_PEM_ENCRYPTED"), undecodable, false},
      {"wrong pass phrase", key_login("OSTREL_SSH_KEY_OPENSSH_ENCRYPTED", "wrong"), undecodable, false},
      {"wrong PEM pass phrase", key_login("OSTREL_SSH_KEY_PEM_ENCRYPTED", "wrong"), undecodable, false},
      {"empty pass phrase", key_login("OSTREL_SSH_KEY_OPENSSH_ENCRYPTED", ""), undecodable, false},
      {"not a key", garbage_key, undecodable, false},
      {"refused port", refused_port, refused, false},
      {"closed before the handshake", dropped, closed, false},
      {"unresolvable host", unresolvable, unreachable, false},
  };
  SshTestApp app;
  for (const auto& c : cases) {
    auto conn = connect_handle(app, c.args);
    ASSERT_FALSE(conn) << c.what;
    if (c.exact) EXPECT_EQ(conn.error(), c.prefix) << c.what;
    else {
      EXPECT_TRUE(conn.error().starts_with(c.prefix)) << c.what << ": " << conn.error();
      EXPECT_GT(conn.error().size(), c.prefix.size()) << c.what << ": no description";
    }
  }
}

TEST(Connect, AKeyOfOnlyWhiteSpaceMeansPasswordLogin) {
  SshTestApp app;
  auto args = password_login();
  args.private_key = "  \n\t\r\n ";
  auto conn = connect_handle(app, args);
  EXPECT_TRUE(conn) << conn.error();
}

TEST(Connect, ADamagedStoreRefusesEveryConnection) {
  SshTestApp app;
  std::filesystem::create_directories(app.data);
  write_file(app.known_hosts(), "{\"other:22\": 1}");
  auto conn = connect_handle(app, password_login());
  ASSERT_FALSE(conn);
  EXPECT_TRUE(conn.error().starts_with("Bağlantı hatası (anahtar değişmiş olabilir): ")) << conn.error();
  EXPECT_NE(conn.error().find("known_hosts.json"), std::string::npos) << conn.error();
  EXPECT_EQ(read_file(app.known_hosts()), "{\"other:22\": 1}");
}

}  // namespace
}  // namespace ostrel::ssh
