/*
 * Gathers an archive's bytes in a 1 MiB buffer and writes them to a temporary file that takes the
 * target's name at the end. create opens the folder and the file, write and patch fill it, and
 * commit flushes, closes and renames, in that order. Creation, renaming and removal go through the
 * same folder descriptor. An object destroyed without a successful commit removes its temporary
 * file.
 */
#include "archive/output_file.h"

#include "archive/system_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <random>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace ostrel::archive {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
  if (auto written = fd::write_all(fd, std::span(data, size)); !written)
    return std::unexpected(system_text(written.error()));
  return {};
}

}  // namespace

OutputFile::OutputFile(held::Folder folder, UniqueFd fd, std::string temporary, fs::path target)
    : folder_(std::move(folder)), fd_(std::move(fd)), temporary_(std::move(temporary)), target_(std::move(target)) {
  buffer_.reserve(kBufferSize);
  // If fstat fails, device and inode stay 0 and no error is reported.
  struct stat st {};
  if (::fstat(fd_.get(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

// Emptying the other object's temporary name keeps its destructor from removing the file this one
// now owns.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(std::move(other.fd_)),
      temporary_(std::exchange(other.temporary_, {})),
      target_(std::move(other.target_)),
      buffer_(std::move(other.buffer_)),
      position_(other.position_),
      device_(other.device_),
      inode_(other.inode_),
      committed_(other.committed_) {}

std::expected<OutputFile, std::string> OutputFile::create(const fs::path& target) {
  const fs::path absolute = fs::absolute(target);
  const std::string name = absolute.filename().string();
  if (!held::is_plain_name(name)) return std::unexpected(system_text(EISDIR));
  auto folder = held::Folder::open_chosen(absolute.parent_path(), held::Make::No);
  if (!folder) return std::unexpected(system_text(folder.error()));
  // Created like any new file (0666 less the umask), under a name no other file has.
  std::random_device random;
  // O_EXCL makes a name already in use fail with EEXIST, the one error that is retried; attempts 0
  // to 100 give 101 tries.
  for (int attempt = 0;; ++attempt) {
    // 200 bytes of the name, two dots, eight hex digits and ".tmp" make at most 214, within the
    // usual 255-byte limit.
    std::string temporary = fmt::format(".{}.{:08x}.tmp", name.substr(0, 200), random());
    int fd = ::openat(folder->fd(), temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return OutputFile(std::move(*folder), UniqueFd(fd), std::move(temporary), absolute);
    if (errno != EEXIST || attempt == 100) return std::unexpected(system_text(errno));
  }
}

OutputFile::~OutputFile() {
  if (!committed_ && !temporary_.empty() && folder_) {
    fd_.reset();
    ::unlinkat(folder_->fd(), temporary_.c_str(), 0);
  }
}

Status OutputFile::write(std::span<const std::uint8_t> bytes) {
  position_ += bytes.size();
  // Held bytes go out before a chunk that does not fit, which keeps the order; a chunk of 1 MiB or
  // more then skips the buffer.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto r = flush(); !r) return r;
    if (bytes.size() >= kBufferSize) return write_all(fd_.get(), bytes.data(), bytes.size());
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Status OutputFile::flush() {
  if (buffer_.empty()) return {};
  auto r = write_all(fd_.get(), buffer_.data(), buffer_.size());
  // Cleared after a failed write too, so a later flush does not send the same bytes again.
  buffer_.clear();
  return r;
}

Status OutputFile::patch(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  // The bytes to replace may still be in the buffer, and a later flush would write the old ones
  // over the patch.
  if (auto r = flush(); !r) return r;
  if (auto written = fd::pwrite_all(fd_.get(), bytes, offset); !written)
    return std::unexpected(system_text(written.error()));
  return {};
}

Status OutputFile::commit() {
  if (auto r = flush(); !r) return r;
  // Closed before the rename, so that an error reported on closing still leaves the target as it
  // was.
  if (auto closed = fd_.close(); !closed) return std::unexpected(system_text(closed.error()));
  const std::string name = target_.filename().string();
  if (auto there = folder_->look(name);
      there && !S_ISLNK(there->st_mode) && (!S_ISREG(there->st_mode) || there->st_uid != ::geteuid()))
    return std::unexpected(held::not_own_file_text(target_.string()));
  if (::renameat(folder_->fd(), temporary_.c_str(), folder_->fd(), name.c_str()) != 0)
    return std::unexpected(system_text(errno));
  // Set only after the rename; every earlier return leaves the temporary file to the destructor.
  committed_ = true;
  return {};
}

}  // namespace ostrel::archive
