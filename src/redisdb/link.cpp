/*
 * Opens a TCP socket to a Redis server and shares it between threads. send queues a promise per
 * command and writes the bytes; the reader thread parses what arrives and fulfils the promises
 * from the front, so matching rests on order alone. When the stream ends or cannot be parsed,
 * fail_all stores the reason in broken_ and fails what still waits, and later sends are refused
 * with that text. Whoever needs to stop the connection shuts the socket down, which wakes the
 * reader; the descriptor itself is closed by the destructor.
 */
#include "redisdb/link.h"

#include <fmt/format.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel::redisdb {
namespace {

std::expected<int, std::string> connect_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return std::unexpected(fmt::format("failed to look up host {}: {}", host, gai_strerror(rc)));
  std::string last = "no address";
  int fd = -1;
  // The addresses are tried in the resolver's order until one connects, so a host with an
  // unreachable IPv6 address can still be reached over IPv4. If none works, the error of the last
  // attempt is reported.
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    int rc;
    do rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) break;
    // The text is taken before close, which may overwrite errno.
    last = std::strerror(errno);
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) return std::unexpected(fmt::format("{} ({}:{})", last, host, port));
  int one = 1;
  // Without this, small requests could be held back until earlier data is acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE, which would end the process. A send may take part of the bytes, so the loop goes on
    // with the rest.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<std::shared_ptr<Link>, std::string> Link::open(const std::string& host, std::uint16_t port,
                                                             const Handshake& handshake) {
  auto fd = connect_tcp(host, port);
  if (!fd) return std::unexpected(fd.error());
  // From here the link owns the socket and its reader runs, so each early return below closes both
  // through the destructor.
  std::shared_ptr<Link> link(new Link(*fd, host, port));
  std::vector<Command> hello;
  if (handshake.password) {
    if (handshake.username) hello.push_back({"AUTH", *handshake.username, *handshake.password});
    else hello.push_back({"AUTH", *handshake.password});
  }
  // AUTH is queued before SELECT because a server that demands a password refuses other commands
  // until then. A new connection starts in database 0, so that one needs no SELECT.
  if (handshake.db != 0) hello.push_back({"SELECT", std::to_string(handshake.db)});
  if (!hello.empty()) {
    auto replies = link->pipeline(hello);
    if (!replies) return std::unexpected(replies.error());
    for (const auto& r : *replies)
      if (r.is_error()) return std::unexpected(r.text);
  }
  return link;
}

// The thread starts inside the initializer list and uses the other members at once, so reader_
// must stay the last member declared in the class.
Link::Link(int fd, std::string host, std::uint16_t port)
    : fd_(fd), host_(std::move(host)), port_(port), reader_([this] { read_loop(); }) {}

Link::~Link() {
  ::shutdown(fd_, SHUT_RDWR);
  // The shutdown above ends the blocked recv. The join must come before close, or the reader could
  // use a descriptor number that has already been given to another file.
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
}

std::string Link::address() const {
  // An IPv6 host contains colons itself, so it is bracketed: "::1" and 6379 give "[::1]:6379".
  return host_.find(':') != std::string::npos ? fmt::format("[{}]:{}", host_, port_)
                                              : fmt::format("{}:{}", host_, port_);
}

std::vector<std::future<Link::Reply>> Link::send(const std::vector<Command>& cmds) {
  std::vector<std::future<Reply>> futures;
  futures.reserve(cmds.size());
  std::string bytes;
  for (const auto& c : cmds) encode_command(c, bytes);

  // This lock spans both queueing and writing, so the promises stand in the order the bytes go
  // out. Without it two threads could queue in one order and write in the other, and receive each
  // other's replies.
  std::lock_guard write_lock(write_mutex_);
  {
    std::lock_guard lock(queue_mutex_);
    if (!broken_.empty()) {
      for (std::size_t i = 0; i < cmds.size(); ++i) {
        std::promise<Reply> p;
        p.set_value(std::unexpected(broken_));
        futures.push_back(p.get_future());
      }
      return futures;
    }
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      // The promises are queued before the write, since a fast reply could otherwise find nobody
      // waiting. Testing broken_ under the same lock ensures that none is added after fail_all has
      // emptied the queue.
      waiting_.emplace_back();
      futures.push_back(waiting_.back().get_future());
    }
  }
  if (!write_all(fd_, bytes)) {
    // The reader sees the broken socket too and fails every waiting request, these included.
    ::shutdown(fd_, SHUT_RDWR);
  }
  return futures;
}

Link::Reply Link::call(const Command& cmd) {
  auto futures = send({cmd});
  return futures.front().get();
}

std::expected<std::vector<Value>, std::string> Link::pipeline(const std::vector<Command>& cmds) {
  auto futures = send(cmds);
  std::vector<Value> out;
  out.reserve(futures.size());
  std::optional<std::string> failure;
  for (auto& f : futures) {
    auto r = f.get();  // every reply is awaited, so none is left behind for a later request
    if (!r) {
      if (!failure) failure = r.error();
    } else {
      out.push_back(std::move(*r));
    }
  }
  if (failure) return std::unexpected(*failure);
  return out;
}

bool Link::broken() {
  std::lock_guard lock(queue_mutex_);
  return !broken_.empty();
}

void Link::close() {
  {
    std::lock_guard lock(queue_mutex_);
    if (broken_.empty()) broken_ = fmt::format("connection closed ({})", address());
  }
  // The reader sees the end of the stream and fails the waiting requests with the text above.
  ::shutdown(fd_, SHUT_RDWR);
}

void Link::fail_all(const std::string& text) {
  std::lock_guard lock(queue_mutex_);
  // The first reason is kept, so after close() the waiting requests report that text and not the
  // end of stream it causes.
  if (broken_.empty()) broken_ = text;
  for (auto& p : waiting_) p.set_value(std::unexpected(broken_));
  waiting_.clear();
}

void Link::read_loop() {
  Reader reader;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail_all(n == 0 ? fmt::format("connection closed by the server ({})", address())
                      : fmt::format("{} ({})", std::strerror(errno), address()));
      return;
    }
    reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    for (;;) {
      auto v = reader.next();
      if (!v) {
        fail_all(v.error());
        ::shutdown(fd_, SHUT_RDWR);
        return;
      }
      // No value means that the rest of a reply has yet to arrive. One recv can hold several
      // replies or a fragment, so the buffer is drained before the next read.
      if (!*v) break;
      // Out-of-band messages of RESP3 (invalidations, pub/sub) answer no request.
      if ((*v)->kind == Value::Kind::Push) continue;
      std::lock_guard lock(queue_mutex_);
      if (waiting_.empty()) {
        // A reply nobody asked for: the stream can no longer be matched to the requests.
        broken_ = fmt::format("Protocol error: unexpected reply from {}", address());
        ::shutdown(fd_, SHUT_RDWR);
        continue;
      }
      waiting_.front().set_value(std::move(**v));
      waiting_.pop_front();
    }
  }
}

}  // namespace ostrel::redisdb
