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

OutputFile::OutputFile(UniqueFd fd, fs::path temporary, fs::path target)
    : fd_(std::move(fd)), temporary_(std::move(temporary)), target_(std::move(target)) {
  buffer_.reserve(kBufferSize);
  struct stat st {};
  if (::fstat(fd_.get(), &st) == 0) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      temporary_(std::exchange(other.temporary_, {})),
      target_(std::move(other.target_)),
      buffer_(std::move(other.buffer_)),
      position_(other.position_),
      device_(other.device_),
      inode_(other.inode_),
      committed_(other.committed_) {}

std::expected<OutputFile, std::string> OutputFile::create(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // Created like any new file (0666 less the umask), under a name no other file has.
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    fs::path temporary = folder / fmt::format(".{}.{:08x}.tmp", target.filename().string(), random());
    int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return OutputFile(UniqueFd(fd), std::move(temporary), target);
    if (errno != EEXIST || attempt == 100) return std::unexpected(system_text(errno));
  }
}

OutputFile::~OutputFile() {
  if (!committed_ && !temporary_.empty()) {
    fd_.reset();
    ::unlink(temporary_.c_str());
  }
}

Status OutputFile::write(std::span<const std::uint8_t> bytes) {
  position_ += bytes.size();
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
  buffer_.clear();
  return r;
}

Status OutputFile::patch(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (auto r = flush(); !r) return r;
  if (auto written = fd::pwrite_all(fd_.get(), bytes, offset); !written)
    return std::unexpected(system_text(written.error()));
  return {};
}

Status OutputFile::commit() {
  if (auto r = flush(); !r) return r;
  if (auto closed = fd_.close(); !closed) return std::unexpected(system_text(closed.error()));
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return std::unexpected(system_text(errno));
  committed_ = true;
  return {};
}

}  // namespace ostrel::archive
