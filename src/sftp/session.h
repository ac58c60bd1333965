#pragma once
// SFTP sessions and the file operations on them, for the SFTP panel and the device agent's jobs.
//
// Each session runs on an SSH connection of its own. libssh lets one thread at a time use a connection, so
// every operation holds the connection's mutex for its whole run: operations on one connection take
// turns, operations on different connections run at the same time. The panel's transfers therefore run
// on connections of their own (SftpConn::transfers), so that a long one holds up no listing. Each answer is
// awaited for at most the session's request limit; a request that outlives it ends the session, and every
// later command on it fails at once with kRequestTimedOut. The transfers themselves are in transfer.h.

#include "base/json.h"
#include "ssh/connection.h"

#include <libssh/sftp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::sftp {

struct SftpDeleter {
  void operator()(sftp_session s) const { sftp_free(s); }
};
using SftpPtr = std::unique_ptr<std::remove_pointer_t<sftp_session>, SftpDeleter>;

// Bounds the wait for each answer. libssh waits for an SFTP answer without a time limit of its own, so
// a thread of the session watches the deadline of the request in flight and, once it passes, shuts the
// connection's socket down: the read that waits inside libssh returns, and the session is over.
class RequestClock {
 public:
  explicit RequestClock(int socket);
  ~RequestClock();
  RequestClock(const RequestClock&) = delete;
  RequestClock& operator=(const RequestClock&) = delete;
  // A request goes out (or an answer came and the next is awaited): it must be answered within `limit`.
  void start(std::chrono::milliseconds limit);
  // Nothing is awaited any more.
  void stop();
  // Whether a deadline passed; the session then answers nothing more.
  bool expired() const;
  // Ends the session now, as a passed deadline does: for a channel whose answers are out of step.
  void end_now();

 private:
  void watch();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool expired_ = false;
  bool quit_ = false;
  int socket_;
  std::thread thread_;
};

class TransferPool;

// One open session: the connection and the SFTP session on its channel. Commands hold a shared reference
// for their whole run, so a session closed or replaced meanwhile lives until they end.
struct SftpConn {
  std::unique_ptr<ssh::Connection> conn;  // declared first: released after the SFTP session
  SftpPtr sftp;
  // How long one request may wait for its answer.
  std::chrono::milliseconds request_limit{10'000};
  // The connections the session's transfers run on; none for a session that cannot open more (then
  // transfers run on the session itself).
  std::shared_ptr<TransferPool> transfers;
  // Requests sent without waiting (a transfer's last CLOSE) whose answers the next operation collects
  // before it asks anything; guarded by conn->mutex.
  std::vector<std::uint32_t> owed;
  std::unique_ptr<RequestClock> clock;  // declared last: its thread ends before the socket closes
};

// The text of a request that got no answer in time, and of every later command on its session.
inline constexpr const char* kRequestTimedOut = "the server did not answer within the time limit";

// One row of a directory listing.
struct FileEntry {
  std::string name;        // valid UTF-8: bytes that are not are replaced by U+FFFD
  std::string name_bytes;  // the name as the server sent it, which commands use to name the entry
  bool is_dir = false;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  std::uint32_t permissions = 0;
  bool has_mtime = false;  // whether the server sent a time at all (mtime 0 then means 1970)
};
// {"name", "is_dir", "size", "mtime", "permissions"}; a name that is not UTF-8 also has "nameRaw", its
// bytes in hex, right after "name": the page sends those bytes back (a command's `<path argument>Raw`).
json to_json(const FileEntry& entry);

// Opens the "sftp" subsystem on a new channel of the connection and starts SFTP version 3. Texts:
// "Kanal açılamadı: {}", "SFTP subsystem hatası: {}", "SFTP başlatılamadı: {}".
std::expected<std::shared_ptr<SftpConn>, std::string> open_sftp(std::unique_ptr<ssh::Connection> conn);

// The operations; each failure is the user's text with its template.
std::expected<std::string, std::string> realpath(SftpConn& s, const std::string& path);
// The server's order, except that the entries of a later READDIR reply come before those of an earlier
// one; "." and ".." are left out.
std::expected<std::vector<FileEntry>, std::string> list(SftpConn& s, const std::string& path);
std::expected<void, std::string> mkdir(SftpConn& s, const std::string& path);
std::expected<void, std::string> remove(SftpConn& s, const std::string& path, bool is_dir);
std::expected<void, std::string> rename(SftpConn& s, const std::string& from, const std::string& to);

// The SFTP client's description of its last failure on the session, as valid UTF-8.
std::string sftp_error(SftpConn& s);

}  // namespace ostrel::sftp
