#pragma once
// What the SFTP operations share inside this area: one operation's hold of its session, and the texts of
// their failures.

#include "sftp/session.h"
#include "sftp/wire.h"

#include <string>

namespace ostrel::sftp {

// One operation's hold of the session: its lock, and the clock of the answer it awaits. It begins by
// collecting the answers the session still owes to an earlier operation. `usable` says whether the
// session can still answer; `arm` starts the limit of the next answer; `rest` stops it while local work
// goes on, which the limit does not bound.
class Turn {
 public:
  explicit Turn(SftpConn& s) : s_(s), lock_(s.conn->mutex) { collect_owed(); }
  ~Turn() {
    if (s_.clock) s_.clock->stop();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  bool usable() const { return !s_.clock || !s_.clock->expired(); }
  void arm() {
    if (s_.clock) s_.clock->start(s_.request_limit);
  }
  void rest() {
    if (s_.clock) s_.clock->stop();
  }

 private:
  void collect_owed();
  SftpConn& s_;
  std::lock_guard<std::mutex> lock_;
};

// The template filled with the session's last failure: the time limit when it ran out, else the SFTP
// client's words.
std::string failed(const char* templ, SftpConn& s);
// The template filled with a status the server answered to a request of our own.
std::string failed(const char* templ, SftpConn& s, const wire::Status& status);
// The template filled with the reason the channel failed under a request of our own.
std::string channel_failed(const char* templ, SftpConn& s);
// The template filled with the operating system's words for `err`.
std::string os_failed(const char* templ, int err);

}  // namespace ostrel::sftp
