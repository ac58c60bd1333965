#include "shell/single_instance.h"

#include "platform/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ostrel::shell::single_instance {
namespace {

constexpr std::string_view kAck = "ok\n";
// A hand-over is a few arguments; anything larger is not one of ours.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kReadTimeoutMs = 5000;
// The running instance answers from its own thread at once; a slow machine still answers well within this.
constexpr int kAckTimeoutMs = 15000;
// Two first starts at once take a moment each; a lock held longer than this is not ours to wait for.
constexpr int kLockTimeoutMs = 5000;

using Fd = UniqueFd;

std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.empty() || s.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Waits for the descriptor to become readable; false on timeout or error.
bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

bool write_all(int fd, std::string_view bytes) { return fd::send_all(fd, bytes).has_value(); }

// Reads until the peer closes its side, at most `limit` bytes; empty on timeout, error or overflow.
std::optional<std::string> read_to_end(int fd, int timeout_ms, std::size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!wait_readable(fd, timeout_ms)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::nullopt;
  }
}

// The lock file opened without following a link, this user's own, and locked within the time limit;
// -1 when any of that fails (the start goes on without the lock).
int take_lock(const std::filesystem::path& path) {
  Fd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (lock.get() < 0) return -1;
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockTimeoutMs);
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return lock.release();
    if (errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    ::poll(nullptr, 0, 20);
  }
}

std::unique_ptr<Listener>& kept_listener() {
  static std::unique_ptr<Listener> listener;
  return listener;
}

}  // namespace

std::filesystem::path default_socket_path() {
  std::filesystem::path folder = "/tmp";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') folder = runtime;
  return folder / ("zemlor-ostrel-" + std::to_string(::getuid()) + ".sock");
}

std::filesystem::path lock_path_for(const std::filesystem::path& socket) {
  std::filesystem::path lock = socket;
  lock.replace_extension(".lock");
  return lock;
}

std::string encode(const HandOver& hand_over) {
  std::string out = hand_over.cwd;
  out.push_back('\0');
  for (const auto& a : hand_over.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::optional<HandOver> decode(std::string_view bytes) {
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  HandOver h;
  bool first = true;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\0');
    std::string part(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    if (first) h.cwd = std::move(part);
    else h.args.push_back(std::move(part));
    first = false;
  }
  return h;
}

Listener::Listener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

Listener::~Listener() { release(); }

void Listener::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(fds, wake_[0] >= 0 ? 2 : 1, wake_[0] >= 0 ? -1 : 200);
    if (r < 0 && errno != EINTR) return;
    if (r <= 0 || stop.stop_requested() || (fds[1].revents & POLLIN)) continue;
    Fd peer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() < 0) continue;
    // Only this user's own launches may hand anything over.
    if (!peer_is_same_user(peer.get())) continue;
    auto bytes = read_to_end(peer.get(), kReadTimeoutMs, kMaxMessage);
    if (!bytes) continue;
    auto hand_over = decode(*bytes);
    if (!hand_over) continue;
    write_all(peer.get(), kAck);
    peer.reset();
    deliver(std::move(*hand_over));
  }
}

void Listener::deliver(HandOver hand_over) {
  std::lock_guard order(delivery_mutex_);
  Callback callback;
  {
    std::lock_guard lock(mutex_);
    if (!callback_) {
      pending_.push_back(std::move(hand_over));
      return;
    }
    callback = callback_;
  }
  callback(std::move(hand_over));
}

void Listener::on_hand_over(Callback callback) {
  std::lock_guard order(delivery_mutex_);
  std::vector<HandOver> pending;
  {
    std::lock_guard lock(mutex_);
    callback_ = callback;
    pending.swap(pending_);
  }
  if (callback)
    for (auto& h : pending) callback(std::move(h));
}

void Listener::release() {
  if (fd_ < 0) return;
  thread_.request_stop();
  if (wake_[1] >= 0) {
    char c = 1;
    (void)!::write(wake_[1], &c, 1);
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  ::close(fd_);
  fd_ = -1;
  for (int& w : wake_)
    if (w >= 0) ::close(std::exchange(w, -1));
  // A new instance may already have bound its own socket under the same name; that one stays.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) ::unlink(path_.c_str());
}

Claim claim(const std::filesystem::path& socket, const HandOver& mine) {
  Claim result;
  auto addr = address_of(socket);
  if (!addr) {
    result.error = "socket path too long: " + socket.string();
    return result;
  }

  // Held until this process either handed over or listens, so that connect-or-bind is one step. In a
  // shared folder another user can plant a lock file under our name and hold it: a file that is not
  // this user's own is not used, and the lock is waited for only so long.
  Fd lock(take_lock(lock_path_for(socket)));

  // Likewise a socket file of another user is neither connected to nor removed.
  struct stat socket_st {};
  if (::lstat(socket.c_str(), &socket_st) == 0 && socket_st.st_uid != ::getuid()) {
    result.error = "the socket belongs to another user: " + socket.string();
    return result;
  }

  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) {
    result.error = std::string("socket: ") + std::strerror(errno);
    return result;
  }
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
    if (!peer_is_same_user(client.get())) {
      // Someone else listens under our name (possible only in a shared folder): hand it nothing and run
      // on without the single-instance socket.
      result.error = "the socket belongs to another user: " + socket.string();
      return result;
    }
    result.role = Role::NoAnswer;
    if (write_all(client.get(), encode(mine)) && ::shutdown(client.get(), SHUT_WR) == 0) {
      auto ack = read_to_end(client.get(), kAckTimeoutMs, 64);
      if (ack && *ack == kAck) result.role = Role::HandedOver;
    }
    return result;
  }
  int connect_error = errno;
  client.reset();

  // Nobody listens: a file left behind by an instance that crashed is removed (ECONNREFUSED); anything
  // else that sits under the name gets the same chance, and binding tells whether it worked.
  if (connect_error != ENOENT) ::unlink(socket.c_str());
  Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.get() < 0) {
    result.error = std::string("socket: ") + std::strerror(errno);
    return result;
  }
  // The socket file is created 0600 from the start: no moment in which another user could connect.
  mode_t old_mask = ::umask(0177);
  int bound = ::bind(server.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0) {
    result.error = std::string("bind: ") + std::strerror(bind_error);
    return result;
  }
  ::chmod(socket.c_str(), 0600);
  if (::listen(server.get(), 16) != 0) {
    result.error = std::string("listen: ") + std::strerror(errno);
    ::unlink(socket.c_str());
    return result;
  }
  result.listener.reset(new Listener(server.release(), socket));
  return result;
}

void keep(std::unique_ptr<Listener> listener) { kept_listener() = std::move(listener); }

Listener* kept() { return kept_listener().get(); }

}  // namespace ostrel::shell::single_instance
