#pragma once
// File descriptors: the one owner type, and the read and write loops that retry interrupted calls and
// short transfers. Failures carry the errno value; callers word them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <utility>

namespace ostrel {

// Owns a POSIX file descriptor and closes it with its end.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the one held (its result ignored) and holds `fd` instead.
  void reset(int fd = -1);
  // Closes now and reports the outcome (the errno value), which matters for a file that was written.
  std::expected<void, int> close();

 private:
  int fd_ = -1;
};

namespace fd {

// Writes every byte, retrying interrupted and short writes.
std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes);
std::expected<void, int> write_all(int fd, std::string_view bytes);
// Sends every byte on a socket, retrying interrupted and short sends; a closed peer is EPIPE, not SIGPIPE.
std::expected<void, int> send_all(int socket, std::string_view bytes);
// Writes every byte at the offset without moving the file position.
std::expected<void, int> pwrite_all(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);
// Reads at the offset until `out` is full or the file ends; the count read.
std::expected<std::size_t, int> pread_full(int fd, std::span<std::uint8_t> out, std::uint64_t offset);
// Reads to the end of the file, or stops after `limit` bytes (EFBIG when there is more).
std::expected<std::string, int> read_all(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace fd
}  // namespace ostrel
