#pragma once
// SFTP requests that this client writes and reads itself on a libssh SFTP session, where libssh 0.10 has
// no call for them: the transfers' requests, kept in flight many at a time and answered in any order, and
// extended requests (posix-rename@openssh.com, fsync@openssh.com). They go out between libssh's own calls
// on the session, under the same hold of its connection, with ids from the session's own counter. libssh
// reads exactly one packet per answer it awaits and keeps nothing of the next, so the channel stands at a
// packet boundary between its calls; whoever sends here reads every answer before letting the session go
// (or leaves the ids in SftpConn::owed for the next holder to collect), or the session is over.

#include <libssh/sftp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::sftp::wire {

// Packet types of SFTP version 3.
inline constexpr std::uint8_t kOpen = 3;
inline constexpr std::uint8_t kClose = 4;
inline constexpr std::uint8_t kRead = 5;
inline constexpr std::uint8_t kWrite = 6;
inline constexpr std::uint8_t kLstat = 7;
inline constexpr std::uint8_t kFsetstat = 10;
inline constexpr std::uint8_t kRemove = 13;
inline constexpr std::uint8_t kStat = 17;
inline constexpr std::uint8_t kExtended = 200;
inline constexpr std::uint8_t kStatus = 101;
inline constexpr std::uint8_t kHandle = 102;
inline constexpr std::uint8_t kData = 103;
inline constexpr std::uint8_t kAttrs = 105;

// One request, built field by field after its type and id; `packet` has its length in front.
class Request {
 public:
  Request(std::uint8_t type, std::uint32_t id, std::size_t reserve = 64);
  std::uint32_t id() const { return id_; }
  Request& u32(std::uint32_t v);
  Request& u64(std::uint64_t v);
  Request& str(std::string_view s);
  // An attribute block: empty, or with the permission bits alone.
  Request& attrs(std::optional<std::uint32_t> permissions);
  const std::string& packet();

 private:
  std::string bytes_;
  std::uint32_t id_;
};

// One answer: its type, the id of the request it answers, and what follows the id.
struct Reply {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::string body;
};

// A STATUS answer.
struct Status {
  std::uint32_t code = 0;
  std::string message;
};

// What this client reads of an attribute block.
struct Attributes {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> permissions;
};

// A new request id from the session's counter, which libssh's own requests count on too.
std::uint32_t next_id(sftp_session sftp);

// Sends the packet whole; false when the channel failed (libssh's error on the session says why).
bool send(sftp_session sftp, const std::string& packet);

// Reads the next answer on the channel into `reply` (whose buffer it reuses). False when the channel
// failed or the answer is malformed; `malformed` then says which (a malformed answer leaves the channel
// out of step).
bool receive(sftp_session sftp, Reply& reply, bool& malformed);

// The parts of an answer, each nothing for another type or a malformed answer.
std::optional<Status> status_of(const Reply& reply);
std::optional<std::string_view> handle_of(const Reply& reply);
std::optional<std::string_view> data_of(const Reply& reply);
std::optional<Attributes> attributes_of(const Reply& reply);

}  // namespace ostrel::sftp::wire
