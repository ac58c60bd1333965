#pragma once
// The connections that one SFTP session's transfers run on. A transfer runs on a connection of its own so
// that it holds up none of the session's other commands (libssh serves one thread per connection at a
// time); the connections stay open between transfers, so that a run of many small files logs in a few
// times, not once per file (a server's MaxStartups or a ban list would refuse that client soon).
//
// At most kTransferConnections are open at once: a transfer takes an idle one, opens one while fewer are
// open, or waits for one to come back. The pool and its leases may be used from any thread; a leased
// connection belongs to its lease's transfer alone.

#include "sftp/session.h"
#include "sftp/stop.h"

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::sftp {

inline constexpr std::size_t kTransferConnections = 4;

class TransferPool : public std::enable_shared_from_this<TransferPool> {
 public:
  using Opener = std::function<std::expected<std::shared_ptr<SftpConn>, std::string>()>;

  // One transfer's hold of a connection; gives it back when it ends, or drops it when it can serve no
  // more (its connection failed or timed out, or its transfer was stopped by shutting it down).
  class Lease {
   public:
    Lease(std::shared_ptr<TransferPool> pool, std::shared_ptr<SftpConn> conn);
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = default;
    ~Lease();
    SftpConn& conn() { return *conn_; }
    // The connection is not given back: it is closed when the lease ends.
    void drop() { dropped_ = true; }

   private:
    std::shared_ptr<TransferPool> pool_;
    std::shared_ptr<SftpConn> conn_;
    bool dropped_ = false;
  };

  // `open` opens one more connection to the session's server as its user.
  TransferPool(Opener open, std::size_t limit = kTransferConnections);

  // A connection for one transfer, with the session's request limit. Nothing when none is open and none
  // could be opened (the server refuses more connections: the transfer then takes turns on the session
  // itself), or when the transfer was stopped meanwhile.
  std::optional<Lease> lease(std::chrono::milliseconds request_limit, TransferStop* stop);

 private:
  void give_back(std::shared_ptr<SftpConn> conn, bool dropped);

  const Opener open_;
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::shared_ptr<SftpConn>> idle_;  // guarded by mutex_
  std::size_t count_ = 0;                        // connections idle, leased or being opened; guarded by mutex_
};

// Whether an idle connection can still serve: its clock has not run out, the server has not closed it and
// nothing but the answers it owes waits on its channel. Call only while nothing else uses the connection.
bool still_serves(SftpConn& conn);

}  // namespace ostrel::sftp
