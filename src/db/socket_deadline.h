#pragma once
// A deadline on the blocking calls made on one connection's socket. Neither driver bounds every call it
// makes in time (a ping, a rollback, the answer to a statement), and a server that stops answering
// without closing its connections would hold such a call for good. While a deadline is armed, one thread
// for the whole process watches it; once it passes, that thread shuts the socket down both ways, which
// makes the driver's blocked read or write return with an error. The socket is never closed here: the
// connection that owns it still does that.

#include <chrono>
#include <memory>

namespace ostrel::db {

class SocketDeadline {
 public:
  // Arms the deadline on the socket; a socket of -1 is never touched.
  SocketDeadline(int fd, std::chrono::steady_clock::time_point at);
  // Disarms it: once the destructor has returned, the socket is not touched any more, so the caller may
  // close it afterwards.
  ~SocketDeadline();
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  // Whether the deadline passed and the socket was shut down.
  bool fired() const;

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};

}  // namespace ostrel::db
