/*
 * Serves scripted replies over a loopback TCP socket. An acceptor thread numbers connections from
 * 0 and starts a thread for each, which cuts the incoming bytes into commands, records them and
 * sends back what the handler returns. Handlers run on those threads, so state they share with the
 * test or with other connections must be synchronised. Destruction stops the acceptor first, so
 * that no connection can be added while the others are being ended.
 */
#include "fake_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ostrel::redisdb::testing {

FakeRedis::FakeRedis(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0)
    throw std::runtime_error("fake redis: cannot listen");
  socklen_t len = sizeof addr;
  // The address was bound with port 0, which lets the system pick a free port; this reads back its
  // choice.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      int id = next_id_++;
      fds_.push_back(fd);
      threads_.emplace_back([this, fd, id] { serve(fd, id); });
    }
  });
}

FakeRedis::~FakeRedis() {
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting the sockets down wakes threads blocked in recv. Descriptors are closed only after
    // the joins, so no thread uses a reused number.
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  for (int fd : fds_) close(fd);
  close(listen_fd_);
}

void FakeRedis::serve(int fd, int id) {
  Reader reader;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    // One recv may hold several pipelined commands or only part of one; the reader keeps the rest.
    for (;;) {
      auto v = reader.next();
      if (!v || !*v) break;
      Command cmd;
      for (const auto& e : (*v)->elems) cmd.push_back(e.text);
      {
        // Recording comes before replying, so a client that has its reply finds the command in the
        // log.
        std::lock_guard lock(mutex_);
        log_.emplace_back(id, cmd);
      }
      std::string out = handler_(cmd, id);
      if (!out.empty()) ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
  }
}

std::vector<std::pair<int, Command>> FakeRedis::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> FakeRedis::lines() const {
  std::vector<std::string> out;
  for (const auto& [id, cmd] : log()) {
    std::string line;
    for (const auto& a : cmd) line += (line.empty() ? "" : " ") + a;
    out.push_back(line);
  }
  return out;
}

std::string simple(const std::string& s) { return "+" + s + "\r\n"; }
std::string bulk(const std::string& s) { return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n"; }
std::string error(const std::string& s) { return "-" + s + "\r\n"; }
std::string integer(long long i) { return ":" + std::to_string(i) + "\r\n"; }
std::string nil() { return "$-1\r\n"; }
std::string array(const std::vector<std::string>& items) {
  std::string out = "*" + std::to_string(items.size()) + "\r\n";
  for (const auto& i : items) out += i;
  return out;
}
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace ostrel::redisdb::testing
