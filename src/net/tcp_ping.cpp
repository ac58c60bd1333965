/*
 * Measures how long TCP connections to a host take. tcp_ping cleans the input and calls
 * connect_once in sequence; that resolves the name, then tries its addresses until one accepts.
 * One deadline covers the lookup and all connection tries of an attempt, so a slow lookup leaves
 * less time to connect. summarise turns the successful times into the reported figures.
 */
#include "net/tcp_ping.h"

#include "base/record.h"
#include "net/host.h"
#include "platform/fd.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <tuple>

namespace ostrel::net {
namespace {

using Clock = std::chrono::steady_clock;

// freeaddrinfo releases the whole linked list, so the owner must hold its first node, and nodes
// must not be used after the owner is gone.
struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// getaddrinfo has no time limit, so it runs on a thread of its own that may outlive the wait; the
// shared state keeps what it writes alive until it is done.
AddrList resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    AddrList result;
  };
  auto lookup = std::make_shared<Lookup>();
  // Host and port are captured by value because the caller may return at the deadline while the
  // lookup is still running.
  std::thread([lookup, host, port] {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    // The lock is taken after getaddrinfo returns; holding it during the call would keep the
    // waiter from leaving at its deadline.
    std::lock_guard lock(lookup->mutex);
    if (rc == 0) lookup->result.reset(list);
    lookup->done = true;
    lookup->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  // The predicate handles spurious wake-ups and a lookup that finished before the wait began. A
  // timeout and a failed lookup both give the caller a null list.
  if (!lookup->done_cv.wait_until(lock, deadline, [&] { return lookup->done; })) return nullptr;
  return std::move(lookup->result);
}

// Connects to one address before the deadline.
bool connect_before(const addrinfo& address, Clock::time_point deadline) {
  // The socket is non-blocking so that connect returns at once and the wait can be bounded by
  // poll.
  UniqueFd s(socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (!s) return false;
  if (connect(s.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  for (;;) {
    // Truncation makes a remainder under one millisecond count as zero, which ends the wait
    // instead of polling with a zero timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{s.get(), POLLOUT, 0};
    // Waits run in slices of at most 1000 ms, which also keeps the value within int. An empty
    // slice or an interruption loops back and recomputes the time left.
    int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    if (rc == 0) continue;
    // Writability says that the attempt has ended, not that it succeeded. SO_ERROR holds the
    // outcome, for example ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

}  // namespace

double round2(double value) { return std::round(value * 100.0) / 100.0; }

PingResult summarise(std::string host, std::uint16_t port, std::uint32_t sent, const std::vector<double>& times) {
  PingResult r;
  r.host = std::move(host);
  r.port = port;
  r.sent = sent;
  r.received = static_cast<std::uint32_t>(times.size());
  for (double t : times) r.times_ms.push_back(round2(t));
  // Without a successful attempt the three figures stay empty, which also avoids a division by
  // zero and reading the end iterator.
  if (!times.empty()) {
    // The average uses unrounded times: 1.004, 1.004 and 1.012 give 1.01, whereas averaging the
    // rounded values would give 1.00.
    r.avg_ms = round2(std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size()));
    r.min_ms = round2(*std::min_element(times.begin(), times.end()));
    r.max_ms = round2(*std::max_element(times.begin(), times.end()));
  }
  return r;
}

std::optional<double> connect_once(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
  // The clock starts before the lookup, so the reported time includes name resolution and any
  // addresses that failed first.
  auto start = Clock::now();
  auto deadline = start + limit;
  auto addresses = resolve(host, port, deadline);
  if (!addresses) return std::nullopt;
  for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
    if (Clock::now() >= deadline) return std::nullopt;
    if (connect_before(*a, deadline)) {
      auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
      return static_cast<double>(elapsed.count()) / 1e6;
    }
  }
  return std::nullopt;
}

PingResult tcp_ping(std::string_view host_text, std::uint16_t port, std::uint32_t count) {
  std::string host = clean_host(host_text, Port::Cut);
  // A count of 0 becomes 1 and 50 becomes 10. The clamped number is reported as sent.
  std::uint32_t n = std::clamp<std::uint32_t>(count, 1, 10);
  std::vector<double> times;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (auto t = connect_once(host, port, kConnectLimit)) times.push_back(*t);
  }
  return summarise(std::move(host), port, n, times);
}

namespace {

const auto& ping_fields() {
  static const auto fields = std::tuple{
      record::required("host", &PingResult::host),        record::required("port", &PingResult::port),
      record::required("sent", &PingResult::sent),        record::required("received", &PingResult::received),
      record::required("timesMs", &PingResult::times_ms), record::required("avgMs", &PingResult::avg_ms),
      record::required("minMs", &PingResult::min_ms),     record::required("maxMs", &PingResult::max_ms)};
  return fields;
}

}  // namespace

json to_json(const PingResult& r) { return record::write(r, ping_fields()); }

}  // namespace ostrel::net
