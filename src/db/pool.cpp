#include "db/pool.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace ostrel::db {
namespace {

using Clock = std::chrono::steady_clock;

// Every live pool, walked by one background thread that closes connections idle or open for too long.
struct Reaper {
  std::mutex mutex;
  std::vector<std::weak_ptr<Pool>> pools;
  bool started = false;

  void add(const std::shared_ptr<Pool>& pool) {
    std::lock_guard lock(mutex);
    pools.push_back(pool);
    if (started) return;
    started = true;
    std::thread([this] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::vector<std::shared_ptr<Pool>> live;
        {
          std::lock_guard l(mutex);
          std::erase_if(pools, [](const std::weak_ptr<Pool>& p) { return p.expired(); });
          for (auto& p : pools)
            if (auto s = p.lock()) live.push_back(std::move(s));
        }
        for (auto& p : live) p->reap();
      }
    }).detach();
  }
};

Reaper& reaper() {
  static auto* r = new Reaper;  // never destroyed: its thread outlives static destruction
  return *r;
}

}  // namespace

Lease::Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Lease::~Lease() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_), discard_);
}

std::shared_ptr<Pool> Pool::create(Opener opener, PoolSettings settings) {
  std::shared_ptr<Pool> pool(new Pool(std::move(opener), settings));
  reaper().add(pool);
  return pool;
}

Pool::Pool(Opener opener, PoolSettings settings) : opener_(std::move(opener)), settings_(settings) {}

Pool::~Pool() = default;  // idle connections close with their destructors

bool Pool::expired(const Idle& idle, Clock::time_point now) const {
  return now - idle.since >= settings_.idle || now - idle.conn->opened_at >= settings_.lifetime;
}

std::expected<Lease, std::string> Pool::lend(std::unique_ptr<Connection> conn, std::unique_lock<std::mutex>& lock) {
  if (closed_) {
    --open_;
    cv_.notify_all();
    lock.unlock();
    conn->goodbye();
    return std::unexpected(kPoolClosed);
  }
  loans_.push_back({conn.get(), nullptr});
  return Lease(shared_from_this(), std::move(conn));
}

std::expected<Lease, std::string> Pool::acquire() {
  const auto deadline = Clock::now() + settings_.acquire;
  std::unique_lock lock(mutex_);
  if (closed_) return std::unexpected(kPoolClosed);
  const std::uint64_t ticket = next_ticket_++;
  waiters_.push_back(ticket);
  auto leave_queue = [&] {
    std::erase(waiters_, ticket);
    cv_.notify_all();
  };
  for (;;) {
    if (closed_) {
      leave_queue();
      return std::unexpected(kPoolClosed);
    }
    if (waiters_.front() == ticket) {
      if (!idle_.empty()) {
        Idle candidate = std::move(idle_.back());
        idle_.pop_back();
        waiters_.pop_front();
        lock.unlock();
        cv_.notify_all();
        bool usable = !expired(candidate, settings_.now());
        if (usable) {
          // A server that stopped answering (or a path that died without a word) would hold the ping for
          // good; a connection that cannot answer it in time is dropped and another one tried.
          SocketDeadline limit(candidate.conn->socket(), std::min(deadline, Clock::now() + settings_.check));
          usable = candidate.conn->ping() && !limit.fired();
        }
        if (usable) {
          lock.lock();
          return lend(std::move(candidate.conn), lock);
        }
        candidate.conn->goodbye();
        candidate.conn.reset();
        lock.lock();
        --open_;
        waiters_.push_front(ticket);  // keep our place: we were first
        continue;
      }
      // The acquire time-out bounds the whole wait: once it has passed (the checks of idle connections
      // that did not answer took it all), no new connection is begun, which would wait past it.
      if (Clock::now() >= deadline) {
        leave_queue();
        return std::unexpected(kPoolTimedOut);
      }
      if (open_ < settings_.max_open) {
        ++open_;
        waiters_.pop_front();
        lock.unlock();
        cv_.notify_all();
        auto conn = opener_(deadline);
        lock.lock();
        if (!conn) {
          --open_;
          cv_.notify_all();
          return std::unexpected(conn.error());
        }
        return lend(std::move(*conn), lock);
      }
    }
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
      leave_queue();
      return std::unexpected(kPoolTimedOut);
    }
  }
}

void Pool::give_back(std::unique_ptr<Connection> conn, bool discard) {
  std::unique_ptr<SocketDeadline> ending;
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    auto loan = std::find_if(loans_.begin(), loans_.end(), [&](const Loan& l) { return l.conn == conn.get(); });
    if (loan != loans_.end()) {
      ending = std::move(loan->ending);
      loans_.erase(loan);
    }
    closed = closed_;
  }
  ending.reset();  // disarmed before the connection may close its socket
  bool keep = !discard && !closed;
  if (keep) {
    SocketDeadline limit(conn->socket(), Clock::now() + settings_.check);
    keep = conn->make_clean() && !limit.fired();
  }
  if (keep) {
    std::lock_guard lock(mutex_);
    const auto now = settings_.now();
    if (!closed_ && now - conn->opened_at < settings_.lifetime) {
      idle_.push_back({std::move(conn), now});
      cv_.notify_all();
      return;
    }
  }
  conn->goodbye();
  conn.reset();
  std::lock_guard lock(mutex_);
  --open_;
  cv_.notify_all();
}

void Pool::close() {
  std::deque<Idle> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle.swap(idle_);
    // What runs on the server is stopped there, not left to run its course; a statement that a server
    // which stopped answering never ends has its socket shut down.
    const auto ending_at = Clock::now() + settings_.check;
    for (auto& loan : loans_) {
      if (loan.ending) continue;
      loan.conn->cancel();
      loan.ending = std::make_unique<SocketDeadline>(loan.conn->socket(), ending_at);
    }
    cv_.notify_all();
  }
  for (auto& i : idle) i.conn->goodbye();
  const std::size_t closed_idle = idle.size();
  idle.clear();
  std::lock_guard lock(mutex_);
  open_ -= closed_idle;
  cv_.notify_all();
}

void Pool::wait_closed() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return open_ == 0; });
}

void Pool::reap() {
  std::vector<std::unique_ptr<Connection>> old;
  {
    std::lock_guard lock(mutex_);
    const auto now = settings_.now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (expired(*it, now)) {
        old.push_back(std::move(it->conn));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : old) c->goodbye();
  if (old.empty()) return;
  std::lock_guard lock(mutex_);
  open_ -= old.size();
  cv_.notify_all();
}

std::size_t Pool::open_count() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::size_t Pool::waiting_count() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace ostrel::db
