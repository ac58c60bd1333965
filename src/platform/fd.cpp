/*
 * Implements the descriptor owner and the transfer loops. The loops share one pattern: retry on
 * EINTR, return errno on other failures, and advance by the count the system reported. After a
 * failure, part of the data may already have been transferred, and the caller is not told how
 * much.
 */
#include "platform/fd.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<void, int> UniqueFd::close() {
  // The member becomes -1 before the result is known, so a second call gives EBADF and the
  // destructor closes nothing.
  if (fd_ < 0) return std::unexpected(EBADF);
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(errno);
  return {};
}

namespace fd {

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A short write moves the start forward: 100 bytes with 60 accepted leaves 40 for the next
    // call.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<void, int> send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> pwrite_all(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Offset and buffer position advance together, so a retry continues exactly where the last
    // piece ended.
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::size_t, int> pread_full(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // End of file is not an error: asking for 100 bytes when 30 remain returns 30, so callers
    // needing a full buffer must compare the count.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<std::string, int> read_all(int fd, std::size_t limit) {
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return out;
    // Checked before appending, so the text never exceeds the limit. With a limit of 10, exactly
    // 10 bytes succeed and 11 give EFBIG; the text read so far is then dropped.
    if (out.size() + static_cast<std::size_t>(n) > limit) return std::unexpected(EFBIG);
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace fd
}  // namespace ostrel
