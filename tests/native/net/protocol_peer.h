#pragma once
// Test equipment for HTTP tests: the loopback protocol peer (tests/service/protocol-peer.py, beside the
// stand-in of the online service), the throwaway certificate authority of tests/service/make-test-ca,
// and a closed local port.

#include "child_process.h"
#include "test_paths.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::testing {

// A certificate authority and a server certificate for "localhost" and 127.0.0.1 signed by it.
struct TestAuthority {
  std::filesystem::path dir;
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;

  // Makes the files below dir with the project's one authority maker; throws when it fails.
  static TestAuthority create(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    TestAuthority a{dir, dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    const std::string command =
        "'" + test_paths::source_dir() + "/tests/service/make-test-ca' '" + dir.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
      throw std::runtime_error("tests/service/make-test-ca could not make the test authority in " + dir.string());
    return a;
  }
};

// The protocol peer as a child process; stopped when this object goes.
class ProtocolPeer {
 public:
  struct Tls {
    std::filesystem::path cert;
    std::filesystem::path key;
  };

  // Starts it and waits until it prints its port, as long as the stand-in is given: a Python start on a
  // machine with every core busy (a whole test run beside another) took more than the 15 s once allowed.
  // Throws when it does not come up.
  explicit ProtocolPeer(std::optional<Tls> tls = std::nullopt) : tls_(tls.has_value()), child_(command(tls)) {
    auto line = child_.read_line(std::chrono::seconds(60));
    if (!line || !line->starts_with("PORT "))
      throw std::runtime_error("the protocol peer (tests/service/protocol-peer.py) did not come up within 60 s: " +
                               line.value_or("no output"));
    port_ = std::stoi(line->substr(5));
  }
  ProtocolPeer(const ProtocolPeer&) = delete;
  ProtocolPeer& operator=(const ProtocolPeer&) = delete;

  int port() const { return port_; }
  std::string origin(const std::string& host = "127.0.0.1") const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const { return origin(host) + path; }

 private:
  static std::vector<std::string> command(const std::optional<Tls>& tls) {
    std::vector<std::string> args = {"python3", test_paths::source_dir() + "/tests/service/protocol-peer.py"};
    if (tls) args.insert(args.end(), {"--cert", tls->cert.string(), "--key", tls->key.string()});
    return args;
  }
  bool tls_ = false;
  Child child_;
  int port_ = 0;
};

// A loopback port that nothing listens on (bound, read and closed again).
inline int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace ostrel::testing
