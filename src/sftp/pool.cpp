/*
 * Lends connections to transfers, reusing idle ones, opening new ones up to the limit and
 * otherwise waiting. count_ includes connections that are idle, leased, being opened or being
 * checked, so slow network work can run without the pool's mutex while its slot stays taken. A
 * lease returns its connection on destruction, which wakes the waiters.
 */
#include "sftp/pool.h"

#include <libssh/libssh.h>

namespace ostrel::sftp {

bool still_serves(SftpConn& conn) {
  if (!conn.conn || !conn.sftp || (conn.clock && conn.clock->expired())) return false;
  std::lock_guard lock(conn.conn->mutex);
  ssh_session session = conn.conn->session.get();
  ssh_channel channel = conn.sftp->channel;
  if (!ssh_is_connected(session) || !ssh_channel_is_open(channel) || ssh_channel_is_eof(channel)) return false;
  // Takes in what the server sent meanwhile (a keep-alive, a close): an SFTP channel that owes no answer
  // has nothing to read.
  const int waiting = ssh_channel_poll_timeout(channel, 0, 0);
  // The zero timeout keeps this from blocking. With 40 bytes waiting, a connection that owes a
  // reply passes and one that owes none fails.
  if (waiting < 0 || (waiting > 0 && conn.owed.empty())) return false;
  return ssh_is_connected(session) && !ssh_channel_is_eof(channel);
}

TransferPool::Lease::Lease(std::shared_ptr<TransferPool> pool, std::shared_ptr<SftpConn> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

TransferPool::Lease::~Lease() {
  // A moved-from lease has a null pool_, so the connection is returned once.
  if (pool_) pool_->give_back(std::move(conn_), dropped_);
}

TransferPool::TransferPool(Opener open, std::size_t limit) : open_(std::move(open)), limit_(limit) {}

std::optional<TransferPool::Lease> TransferPool::lease(std::chrono::milliseconds request_limit, TransferStop* stop) {
  if (stop) {
    // Weak, so that a stop does not keep the pool alive. The callback locks mutex_ so its
    // notification cannot fall between a waiter's check and its sleep.
    std::weak_ptr<TransferPool> self = weak_from_this();
    stop->on_stop([self] {
      if (auto pool = self.lock()) {
        std::lock_guard lock(pool->mutex_);
        pool->returned_.notify_all();
      }
    });
  }
  struct ClearWake {
    TransferStop* stop;
    ~ClearWake() {
      if (stop) stop->on_stop(nullptr);
    }
  } clear_wake{stop};
  auto stopped = [&] { return stop && stop->stopped(); };

  std::unique_lock lock(mutex_);
  for (;;) {
    returned_.wait(lock, [&] { return stopped() || !idle_.empty() || count_ < limit_; });
    if (stopped()) return std::nullopt;
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      if (still_serves(*conn)) {
        conn->request_limit = request_limit;
        return Lease(shared_from_this(), std::move(conn));
      }
      conn.reset();  // closed outside the lock
      lock.lock();
      --count_;
      continue;
    }
    // Takes the slot before unlocking: with a limit of 4 and count_ at 3, a second caller now sees
    // 4 and waits.
    ++count_;
    lock.unlock();
    auto opened = open_();
    lock.lock();
    if (opened) {
      (*opened)->request_limit = request_limit;
      return Lease(shared_from_this(), std::move(*opened));
    }
    --count_;
    returned_.notify_all();
    // The server refused one more: wait for one of those that are open, if any are.
    if (count_ == 0) return std::nullopt;
    // Unlike the first wait, a free slot does not end this one, or a refused caller would try to
    // open again at once.
    returned_.wait(lock, [&] { return stopped() || !idle_.empty() || count_ == 0; });
    if (count_ == 0 && idle_.empty() && !stopped()) return std::nullopt;
  }
}

void TransferPool::give_back(std::shared_ptr<SftpConn> conn, bool dropped) {
  const bool keep = conn && !dropped && still_serves(*conn);
  if (!keep) conn.reset();  // closes it, outside the pool's lock
  std::lock_guard lock(mutex_);
  if (keep) idle_.push_back(std::move(conn));
  else --count_;
  returned_.notify_all();
}

}  // namespace ostrel::sftp
