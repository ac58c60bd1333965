/*
 * Offers one positioned-read interface over a file or a span of memory, with a sequential stream
 * on top. Both forms may return a short count at the end, which read_exact and RegionSource turn
 * into an error when bytes are still owed. The span and the RandomAccess behind a RegionSource are
 * borrowed, so they must outlive their users.
 */
#include "archive/random_access.h"

#include "archive/system_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostrel::archive {

namespace {

class FileAccess final : public RandomAccess {
 public:
  FileAccess(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    auto done = fd::pread_full(fd_.get(), out, offset);
    if (!done) return std::unexpected(zip_io(system_text(done.error())));
    return *done;
  }

 private:
  UniqueFd fd_;
  // The size fstat gave at opening; it does not follow later changes to the file.
  std::uint64_t size_;
};

class MemoryAccess final : public RandomAccess {
 public:
  explicit MemoryAccess(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    // An offset at or past the end reads nothing; without this test the subtraction below would
    // wrap.
    if (offset >= bytes_.size()) return 0;
    std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

Status RandomAccess::read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const {
  auto n = read_at(offset, out);
  if (!n) return std::unexpected(n.error());
  if (*n != out.size()) return std::unexpected(zip_io("failed to fill whole buffer"));
  return {};
}

std::expected<std::unique_ptr<RandomAccess>, std::string> open_file_access(const std::filesystem::path& path) {
  // Not blocking on a named pipe or a device that took the file's place since it was looked at.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(system_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_text(errno));
  // Opening a folder read-only succeeds, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(system_text(EINVAL));
  return std::make_unique<FileAccess>(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

std::unique_ptr<RandomAccess> memory_access(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemoryAccess>(bytes);
}

RegionSource::RegionSource(const RandomAccess& access, std::uint64_t offset, std::uint64_t length)
    : access_(access), offset_(offset), left_(length) {}

ReadResult RegionSource::read(std::span<std::uint8_t> out) {
  if (left_ == 0 || out.empty()) return 0;
  // With 10 bytes left and room for 64, only 10 are asked for, so the stream does not run into
  // what follows the region.
  auto want = out.first(std::min<std::uint64_t>(out.size(), left_));
  auto n = access_.read_at(offset_, want);
  if (!n) return n;
  // Zero tells the caller that the region is finished, so an archive that ends inside the region
  // must be an error instead.
  if (*n == 0) return std::unexpected(zip_io("failed to fill whole buffer"));
  offset_ += *n;
  left_ -= *n;
  return n;
}

}  // namespace ostrel::archive
