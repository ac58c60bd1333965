/*
 * Builds SFTP request packets in a byte string, moves whole packets over the session's channel,
 * and picks the answers apart. A request begins with a zero length, its type and its id, grows
 * field by field, and gets its real length from packet() before it goes to send(). receive()
 * splits an answer into type, id and body, which the parsers then check before reading. Handles
 * and data come back as views into that body, so they last only until the Reply is changed, as by
 * the next receive() into it.
 */
#include "sftp/wire.h"

#include <cstring>

namespace ostrel::sftp::wire {

namespace {

// Larger than any answer to a request of this client: OpenSSH's server sends at most 256 KiB.
constexpr std::uint32_t kLongestAnswer = 1024 * 1024;

// Most significant byte first, whatever the host's order: 0x0105 is appended as 00 00 01 05.
void put_u32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

std::uint32_t get_u32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Reads exactly `len` bytes of the channel.
bool read_exactly(ssh_channel channel, char* out, std::size_t len) {
  // One read may bring only part of what is asked, so it repeats. A length of 0 succeeds without
  // touching the channel, as for an answer with no body.
  while (len > 0) {
    int n = ssh_channel_read(channel, out, static_cast<std::uint32_t>(len), 0);
    if (n <= 0) return false;  // 0 is the end of the channel: an answer cut short
    out += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// A string field at `at` of the body; moves `at` past it.
std::optional<std::string_view> string_at(const std::string& body, std::size_t& at) {
  // `at` must not lie past the end of the body, or this unsigned subtraction would wrap. The
  // length is compared with what remains, so a huge one is refused without overflow.
  if (body.size() - at < 4) return std::nullopt;
  const std::uint32_t len = get_u32(reinterpret_cast<const unsigned char*>(body.data() + at));
  if (body.size() - at - 4 < len) return std::nullopt;
  std::string_view s(body.data() + at + 4, len);
  at += 4 + len;
  return s;
}

}  // namespace

Request::Request(std::uint8_t type, std::uint32_t id, std::size_t reserve) : id_(id) {
  bytes_.reserve(9 + reserve);
  put_u32(bytes_, 0);  // the length, filled in by packet()
  bytes_.push_back(static_cast<char>(type));
  put_u32(bytes_, id);
}

Request& Request::u32(std::uint32_t v) {
  put_u32(bytes_, v);
  return *this;
}

Request& Request::u64(std::uint64_t v) {
  put_u32(bytes_, static_cast<std::uint32_t>(v >> 32));
  put_u32(bytes_, static_cast<std::uint32_t>(v));
  return *this;
}

Request& Request::str(std::string_view s) {
  put_u32(bytes_, static_cast<std::uint32_t>(s.size()));
  bytes_.append(s);
  return *this;
}

Request& Request::attrs(std::optional<std::uint32_t> permissions) {
  if (!permissions) return u32(0);
  return u32(SSH_FILEXFER_ATTR_PERMISSIONS).u32(*permissions);
}

const std::string& Request::packet() {
  // The length leaves out its own four bytes: a request with the single string "/a" takes 15 bytes
  // and states 11. It is overwritten in place, so a repeated call is harmless.
  const auto len = static_cast<std::uint32_t>(bytes_.size() - 4);
  for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<char>(len >> (24 - 8 * i));
  return bytes_;
}

std::uint32_t next_id(sftp_session sftp) { return ++sftp->id_counter; }

bool send(sftp_session sftp, const std::string& packet) {
  const char* at = packet.data();
  std::size_t left = packet.size();
  // A write may take only part of the packet. After a failure, some of it may already have been
  // sent.
  while (left > 0) {
    int n = ssh_channel_write(sftp->channel, at, static_cast<std::uint32_t>(left));
    if (n <= 0) return false;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool receive(sftp_session sftp, Reply& reply, bool& malformed) {
  malformed = false;
  unsigned char head[9];  // length, type, id
  if (!read_exactly(sftp->channel, reinterpret_cast<char*>(head), sizeof head)) return false;
  const std::uint32_t len = get_u32(head);
  // The length counts the type and id, 5 bytes, so a smaller one would wrap in the resize below;
  // the upper bound limits what a server can make us allocate.
  if (len < 5 || len > kLongestAnswer) {
    malformed = true;
    return false;
  }
  reply.type = head[4];
  reply.id = get_u32(head + 5);
  reply.body.resize(len - 5);
  return read_exactly(sftp->channel, reply.body.data(), reply.body.size());
}

std::optional<Status> status_of(const Reply& reply) {
  if (reply.type != kStatus || reply.body.size() < 4) return std::nullopt;
  Status s;
  s.code = get_u32(reinterpret_cast<const unsigned char*>(reply.body.data()));
  std::size_t at = 4;
  // Servers of version 3 may leave the message out.
  if (auto message = string_at(reply.body, at)) s.message = std::string(*message);
  return s;
}

std::optional<std::string_view> handle_of(const Reply& reply) {
  if (reply.type != kHandle) return std::nullopt;
  std::size_t at = 0;
  return string_at(reply.body, at);
}

std::optional<std::string_view> data_of(const Reply& reply) {
  if (reply.type != kData) return std::nullopt;
  std::size_t at = 0;
  return string_at(reply.body, at);
}

std::optional<Attributes> attributes_of(const Reply& reply) {
  if (reply.type != kAttrs) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(reply.body.data());
  std::size_t left = reply.body.size();
  auto take = [&](std::size_t n) {
    if (left < n) return false;
    p += n;
    left -= n;
    return true;
  };
  if (left < 4) return std::nullopt;
  const std::uint32_t flags = get_u32(p);
  take(4);
  Attributes a;
  if (flags & SSH_FILEXFER_ATTR_SIZE) {
    if (left < 8) return std::nullopt;
    a.size = (std::uint64_t{get_u32(p)} << 32) | get_u32(p + 4);
    take(8);
  }
  // The owner ids are skipped, not kept, because the permissions follow them: with size, ids and
  // permissions all present, these start at offsets 4, 12 and 20.
  if ((flags & SSH_FILEXFER_ATTR_UIDGID) && !take(8)) return std::nullopt;
  if (flags & SSH_FILEXFER_ATTR_PERMISSIONS) {
    if (left < 4) return std::nullopt;
    a.permissions = get_u32(p);
  }
  return a;
}

}  // namespace ostrel::sftp::wire
