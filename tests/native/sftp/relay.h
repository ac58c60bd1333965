#pragma once
// A loopback TCP relay in front of the test server: it counts the connections the client opens (each one
// is a login), and can stop passing bytes on (a stalled server or a network that drops everything) or pass
// the server's bytes on slowly (a slow link), for every connection at once.

#include "ssh_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ostrel::sftp_testing {

class Relay {
 public:
  explicit Relay(std::uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("relay: cannot listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Relay() {
    done_ = true;
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : pairs_) t.join();
    ::close(listener_);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections accepted so far, and those still open.
  int accepted() const { return accepted_; }
  int open() const { return open_; }

  // Returns once nothing more is passed on, on any connection.
  void stall() {
    stalled_ = true;
    ssh_testing::eventually([&] { return stall_seen_.load() >= open_.load(); });
  }
  // The server's bytes reach the client at about this many bytes a second (0: as fast as they come).
  void slow_down(std::size_t bytes_per_second) { rate_ = bytes_per_second; }
  // Closes every connection.
  void cut() { done_ = true; }

 private:
  void accept_loop() {
    while (!done_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      ++accepted_;
      ++open_;
      std::lock_guard lock(mutex_);
      pairs_.emplace_back([this, client, server] { relay(client, server); });
    }
  }

  void relay(int client, int server) {
    bool stall_counted = false;
    std::vector<char> buf(65536);
    while (!done_) {
      if (stalled_ && !stall_counted) {
        stall_counted = true;
        ++stall_seen_;
      }
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (stalled_ || ::poll(fds, 2, 50) <= 0) {
        if (stalled_) ::poll(nullptr, 0, 50);
        continue;
      }
      bool ended = false;
      for (auto& f : fds) {
        if (!(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const bool from_server = f.fd == server;
        const std::size_t rate = rate_;
        // A slow link passes a twentieth of a second's worth, then waits out that twentieth.
        std::size_t want = from_server && rate ? std::max<std::size_t>(1, std::min(buf.size(), rate / 20)) : buf.size();
        ssize_t n = ::read(f.fd, buf.data(), want);
        if (n <= 0) {
          ended = true;
          break;
        }
        int to = from_server ? client : server;
        for (ssize_t off = 0; off < n;) {
          ssize_t w = ::write(to, buf.data() + off, static_cast<std::size_t>(n - off));
          if (w <= 0) break;
          off += w;
        }
        if (from_server && rate) ::poll(nullptr, 0, 50);
      }
      if (ended) break;
    }
    // Closing both ends ends whatever still waits on them.
    ::close(client);
    ::close(server);
    --open_;
  }

  std::uint16_t target_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stalled_{false}, done_{false};
  std::atomic<int> accepted_{0}, open_{0}, stall_seen_{0};
  std::atomic<std::size_t> rate_{0};
  std::mutex mutex_;
  std::list<std::thread> pairs_;
  std::thread acceptor_;
};

}  // namespace ostrel::sftp_testing
