#pragma once
// A plain-HTTP server on 127.0.0.1 that answers each path with a canned reply, for tests that need a
// peer sending exactly the bytes a hostile server would (a body of 300,000 brackets, an endless body).
// It runs on a thread of its own and serves one connection at a time until it is destroyed.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

class CannedHttp {
 public:
  struct Reply {
    int status = 200;
    std::string headers;  // extra header lines, each ending in "\r\n"
    std::string body;
    // When set, the body is this many bytes of 'x' sent in pieces, without a Content-Length.
    std::uint64_t endless = 0;
    // Announces this many bytes more than the body holds, sends the body and then nothing (a stalled
    // answer) until the client goes away.
    std::uint64_t stall_missing = 0;
  };

  CannedHttp() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("the canned HTTP server cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedHttp() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  CannedHttp(const CannedHttp&) = delete;
  CannedHttp& operator=(const CannedHttp&) = delete;

  void set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  std::string url(const std::string& path) const { return origin() + path; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The heads of the requests received so far (request line and header fields), in arrival order.
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      answer(peer);
      ::close(peer);
    }
  }

  void answer(int peer) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{peer, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      ssize_t n = ::recv(peer, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    auto start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    Reply reply{404, "", "", 0};
    {
      std::lock_guard lock(mutex_);
      received_.push_back(request.substr(0, request.find("\r\n\r\n")));
      if (auto it = replies_.find(path); it != replies_.end()) reply = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n" + reply.headers;
    if (reply.endless == 0)
      head += "Content-Length: " + std::to_string(reply.body.size() + reply.stall_missing) + "\r\n";
    head += "\r\n";
    if (!send_all(peer, head)) return;
    if (reply.endless == 0) {
      send_all(peer, reply.body);
      while (reply.stall_missing > 0 && !stop_) {
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && ::recv(peer, buf, sizeof buf, 0) <= 0) return;
      }
      return;
    }
    const std::string piece(64 * 1024, 'x');
    for (std::uint64_t sent = 0; sent < reply.endless && !stop_; sent += piece.size())
      if (!send_all(peer, piece)) return;
  }

  static bool send_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> received_;  // under mutex_
  std::thread thread_;
};

}  // namespace ostrel::testing
