#include "db/pin.h"

#include "db/socket_deadline.h"
#include "db/transaction_verb.h"

namespace ostrel::db {

using Clock = std::chrono::steady_clock;

std::shared_ptr<Pin> new_pin() { return std::make_shared<Pin>(); }

Pin::~Pin() {
  if (lease_) lease_->discard();
}

Use::Use(std::shared_ptr<Pin> pin, Connection* pinned, std::chrono::milliseconds check)
    : pin_(std::move(pin)), check_(check), conn_(pinned), pinned_(true) {}

Use::Use(std::shared_ptr<Pin> pin, Lease lease, std::chrono::milliseconds check) : pin_(std::move(pin)), check_(check) {
  own_.emplace(std::move(lease));
  conn_ = &**own_;
}

Use::Use(Use&& other) noexcept
    : pin_(std::move(other.pin_)),
      check_(other.check_),
      conn_(other.conn_),
      pinned_(std::exchange(other.pinned_, false)),
      in_transaction_(std::exchange(other.in_transaction_, false)) {
  if (other.own_) {
    own_.emplace(std::move(*other.own_));
    other.own_.reset();
  }
}

Use::~Use() {
  if (pinned_) release_pin();
  // A connection of the pool goes back with own_.
}

std::optional<std::string> Use::transaction_end(bool failed) {
  if (!pinned_ || !in_transaction_) return std::nullopt;
  const bool lost = conn_->broken();
  if (!lost && !(failed && !conn_->in_transaction())) return std::nullopt;
  in_transaction_ = false;
  std::lock_guard lock(pin_->mutex_);
  pin_->undone_ = lost ? kTransactionLost : kTransactionUndone;
  pin_->open_ = false;
  if (lost) return kTransactionLost;
  return std::nullopt;
}

void Use::release_pin() {
  // A statement whose answer did not pass through answer() still marks what it found.
  (void)transaction_end(true);
  std::optional<Lease> gone;
  {
    std::lock_guard lock(pin_->mutex_);
    // A pin ends with its session, and with its connection when that was lost: the next statement then
    // runs on a fresh one, after this one reported the loss.
    if (pin_->lease_ && (pin_->closed_ || (*pin_->lease_)->broken())) {
      gone.emplace(std::move(*pin_->lease_));
      pin_->lease_.reset();
      gone->discard();
      pin_->open_ = false;
    } else if (pin_->lease_) {
      pin_->open_ = conn_->in_transaction() || !conn_->autocommit();
    }
    pin_->busy_ = false;
    pinned_ = false;
  }
  pin_->free_.notify_all();
}

std::expected<void, std::string> Use::settle() {
  bool holds = false, silent = false;
  {
    // A server that stops answering just now holds no session: the look is bounded like a ping, and a
    // connection it could not finish is lost, with what it held.
    SocketDeadline limit(conn_->socket(), Clock::now() + check_);
    holds = !conn_->broken() && conn_->holds_session_state();
    silent = limit.fired();
    holds = holds && !silent;
  }
  auto answer = [&]() -> std::expected<void, std::string> {
    if (silent) return std::unexpected(kNoAnswer);
    return {};
  };
  const bool open = holds && (conn_->in_transaction() || !conn_->autocommit());
  std::unique_lock lock(pin_->mutex_);
  if (pinned_) {
    in_transaction_ = false;
    pin_->open_ = open;
    if (holds) return {};
    // The transaction ended and no setting is left: the pin ends, and the connection is closed when this
    // use lets go of it.
    own_.emplace(std::move(*pin_->lease_));
    pin_->lease_.reset();
    own_->discard();
    pin_->busy_ = false;
    pinned_ = false;
    lock.unlock();
    pin_->free_.notify_all();
    return answer();
  }
  if (!holds) return answer();
  if (pin_->closed_ || pin_->lease_) {
    own_->discard();
    return std::unexpected(pin_->closed_ ? kNoSession : kStateNotKept);
  }
  pin_->lease_.emplace(std::move(*own_));
  own_.reset();
  pin_->open_ = open;
  pin_->busy_ = true;  // until this use ends
  pinned_ = true;
  return {};
}

std::expected<Use, std::string> use(const Conn& conn) {
  Pin& pin = *conn.pin;
  const auto deadline = Clock::now() + conn.pool->settings().acquire;
  {
    std::unique_lock lock(pin.mutex_);
    while (pin.lease_ && pin.busy_ && !pin.closed_)
      if (pin.free_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline)
        return std::unexpected(kPoolTimedOut);
    if (pin.lease_ && !pin.closed_) {
      pin.busy_ = true;
      Use u(conn.pin, &**pin.lease_, conn.pool->settings().check);
      lock.unlock();
      // Known without a round trip, from the status of the connection's last statement.
      u.in_transaction_ = u.conn_->in_transaction();
      return u;
    }
  }
  auto lease = conn.pool->acquire();
  if (!lease) return std::unexpected(lease.error());
  return Use(conn.pin, std::move(*lease), conn.pool->settings().check);
}

std::expected<void, std::string> admit(const Conn& conn, std::string_view sql) {
  const TransactionVerb verb = transaction_verb(sql);
  std::lock_guard lock(conn.pin->mutex_);
  if (!conn.pin->undone_) return {};
  if (verb == TransactionVerb::Commit) return std::unexpected(*conn.pin->undone_);
  if (verb == TransactionVerb::Begin || verb == TransactionVerb::Rollback) conn.pin->undone_.reset();
  return {};
}

void after_typed(const Conn& conn, std::string_view sql) {
  if (transaction_verb(sql) != TransactionVerb::Rollback) return;
  std::lock_guard lock(conn.pin->mutex_);
  conn.pin->undone_.reset();
}

TransactionState transaction_state(const Conn& conn) {
  std::lock_guard lock(conn.pin->mutex_);
  return {conn.pin->lease_ && conn.pin->open_, conn.pin->undone_};
}

void end_pin(const Conn& conn) {
  std::optional<Lease> gone;
  {
    std::lock_guard lock(conn.pin->mutex_);
    conn.pin->closed_ = true;
    conn.pin->open_ = false;
    if (conn.pin->lease_ && !conn.pin->busy_) {
      gone.emplace(std::move(*conn.pin->lease_));
      conn.pin->lease_.reset();
      gone->discard();
    }
  }
  conn.pin->free_.notify_all();
}

}  // namespace ostrel::db
