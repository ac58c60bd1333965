#pragma once
// A session's statements share what they open, as in a client with one connection. A pooled connection
// would forget it: a transaction begun by one statement would be rolled back when that statement's
// connection went back, and a setting would be seen only by the statements that happen to get the
// connection it was made on. So once a statement typed by the user leaves its connection holding an
// open transaction or session state, that connection is pinned to the session: every later statement
// of the session (typed, the page's own, row edits) runs on it, one at a time in the order they come,
// until a statement leaves it without either, or the session closes. A connection whose pin ends is
// closed, never handed to another statement: what the checks cannot see goes with it.

#include "db/pool.h"
#include "db/state.h"

#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::db {

// The connection that held the session's open transaction was lost (the server ended it, restarted, or
// the path died): the server rolled the work back. Said by the use that finds it, and to every COMMIT
// after it until the user starts again.
inline constexpr const char* kTransactionLost = "Bağlantı koptu: açık işlem kayboldu, değişiklikler geri alındı";
// The server rolled the session's open transaction back on its own (a deadlock's victim, a COMMIT of a
// transaction in which a statement failed): a COMMIT after it has nothing to commit.
inline constexpr const char* kTransactionUndone =
    "Açık işlem sunucu tarafından geri alındı, değişiklikler kayboldu: yeniden başlamak için ROLLBACK ya da BEGIN "
    "çalıştır";
// Two statements typed at once on one session both left state behind; only the first can be kept.
inline constexpr const char* kStateNotKept =
    "Oturumda açık bir işlem ya da ayar başka bir bağlantıda sürüyor; bu ifadeninki geri alındı";

// What the page shows of the session's transaction: whether one is open, and the text of one the server
// rolled back or lost, until the user starts again.
struct TransactionState {
  bool open = false;
  std::optional<std::string> undone;
};

class Use;

class Pin {
 public:
  Pin() = default;
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
  ~Pin();

 private:
  friend class Use;
  friend std::expected<Use, std::string> use(const Conn& conn);
  friend void end_pin(const Conn& conn);
  friend std::expected<void, std::string> admit(const Conn& conn, std::string_view sql);
  friend TransactionState transaction_state(const Conn& conn);
  friend void after_typed(const Conn& conn, std::string_view sql);
  std::mutex mutex_;
  std::condition_variable free_;
  std::optional<Lease> lease_;  // the pinned connection
  bool busy_ = false;           // a Use holds it
  bool closed_ = false;         // the session closed: nothing is pinned any more
  // Set when the session's open transaction ended without the user's COMMIT or ROLLBACK: what a COMMIT
  // is refused with until the user starts again.
  std::optional<std::string> undone_;
  // Whether the pinned connection held an open transaction (or MySQL's autocommit off) when its last use
  // ended: what the page shows, read without touching a connection that a statement may be using.
  bool open_ = false;
};

// One connection for one use by a statement of the session: the pinned connection, held for this use
// alone, or one from the pool.
class Use {
 public:
  Use(Use&& other) noexcept;
  Use& operator=(Use&&) = delete;
  ~Use();

  Connection* operator->() const { return conn_; }
  Connection& operator*() const { return *conn_; }
  bool pinned() const { return pinned_; }

  // After a statement typed by the user, whatever its outcome: pins the connection when it now holds a
  // transaction or session state, and ends the pin (the connection is closed) when it holds neither any
  // more. Fails only when the state could not be kept (kStateNotKept, kNoSession when the session closed
  // meanwhile, kNoAnswer when the server did not answer the look in time); the connection, and with it
  // what it held, is then closed.
  std::expected<void, std::string> settle();

  // The answer of a statement run on this use, told truthfully: when the use began inside the session's
  // open transaction and the connection is now lost, the transaction is marked lost and the answer is
  // kTransactionLost, whatever the driver said; when a failure left no transaction open, the server
  // rolled it back, and a later COMMIT is refused (see admit).
  template <class T>
  std::expected<T, std::string> answer(std::expected<T, std::string> outcome) {
    if (auto lost = transaction_end(!outcome)) return std::unexpected(*lost);
    return outcome;
  }

 private:
  friend std::expected<Use, std::string> use(const Conn& conn);
  Use(std::shared_ptr<Pin> pin, Connection* pinned, std::chrono::milliseconds check);
  Use(std::shared_ptr<Pin> pin, Lease lease, std::chrono::milliseconds check);
  void release_pin();
  // Notes how the session's transaction ended during this use, if it did without the user's say; gives
  // kTransactionLost when its connection was lost.
  std::optional<std::string> transaction_end(bool failed);

  std::shared_ptr<Pin> pin_;
  std::chrono::milliseconds check_;  // the bound on settle's look at the connection
  std::optional<Lease> own_;         // a connection of the pool, when not pinned
  Connection* conn_ = nullptr;
  bool pinned_ = false;
  bool in_transaction_ = false;  // the use began on the pinned connection inside an open transaction
};

// The connection for the next statement of the session: its pinned connection once it is free (waiting
// at most the pool's acquire time-out, kPoolTimedOut after), else one from the pool.
std::expected<Use, std::string> use(const Conn& conn);

// Before a statement typed by the user: refuses a COMMIT while the session's transaction is known to be
// undone (with the text that says how), and forgets that once the user starts again (BEGIN, START
// TRANSACTION, ROLLBACK).
std::expected<void, std::string> admit(const Conn& conn, std::string_view sql);

TransactionState transaction_state(const Conn& conn);

// After a statement typed by the user: a ROLLBACK (whatever its answer) leaves nothing undone to tell.
void after_typed(const Conn& conn, std::string_view sql);

// Ends the session's pin for good (db_close): a pinned connection that is free is closed at once, with
// what it held rolled back by the server; one that is in use is closed when its statement returns.
void end_pin(const Conn& conn);

}  // namespace ostrel::db
