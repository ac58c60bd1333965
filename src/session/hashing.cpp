#include "session/hashing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace ostrel::session {
namespace {

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

std::error_code last_error() { return {errno, std::system_category()}; }

std::string to_hex(const unsigned char* digest, unsigned len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0xf];
  }
  return out;
}

std::string finish(EVP_MD_CTX* ctx) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, digest.data(), &len);
  return to_hex(digest.data(), len);
}

// Fills the buffer from the descriptor until it is full or the file ends. Returns the count read.
std::expected<std::size_t, std::error_code> fill(int fd, char* buffer, std::size_t capacity) {
  std::size_t filled = 0;
  while (filled < capacity) {
    ssize_t n = ::read(fd, buffer + filled, capacity - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

std::expected<int, std::error_code> open_read(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return fd;
}

// Seconds and nanoseconds of the file's last change, or nothing before the epoch or on failure.
std::optional<struct timespec> modified(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return st.st_mtim;
}

}  // namespace

std::expected<HashResult, std::error_code> hash_file(const std::filesystem::path& path) {
  auto opened = open_read(path);
  if (!opened) return std::unexpected(opened.error());
  FdCloser fd{*opened};
  return hash_fd(fd.fd);
}

std::expected<HashResult, std::error_code> hash_fd(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  // Left as it comes: only the bytes read are ever looked at, and a small file touches only the pages
  // it fills.
  auto buffer = std::make_unique_for_overwrite<char[]>(kBlockSize);
  MdCtx whole(EVP_MD_CTX_new());
  MdCtx block(EVP_MD_CTX_new());
  const EVP_MD* sha256 = EVP_sha256();
  EVP_DigestInit_ex(whole.get(), sha256, nullptr);

  HashResult result;
  for (;;) {
    auto got = fill(fd, buffer.get(), kBlockSize);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    // A file of one block: its block's digest is the file's.
    if (result.size == 0 && *got < kBlockSize) {
      EVP_DigestUpdate(whole.get(), buffer.get(), *got);
      result.size = *got;
      result.hash = finish(whole.get());
      result.blocks.push_back(result.hash);
      return result;
    }
    // The disk fetches the next block into the page cache while this one is hashed.
    ::posix_fadvise(fd, static_cast<off_t>(result.size + *got), static_cast<off_t>(kBlockSize), POSIX_FADV_WILLNEED);
    // The two digests of the same bytes run side by side: the block's on a helper thread, the whole
    // file's here; both only read the buffer, which is refilled after the helper is joined.
    std::string block_digest;
    {
      std::jthread helper([&] {
        EVP_DigestInit_ex(block.get(), sha256, nullptr);
        EVP_DigestUpdate(block.get(), buffer.get(), *got);
        block_digest = finish(block.get());
      });
      EVP_DigestUpdate(whole.get(), buffer.get(), *got);
    }
    result.blocks.push_back(std::move(block_digest));
    result.size += *got;
    if (*got < kBlockSize) break;
  }
  result.hash = result.size == 0 ? std::string(kEmptyDigest) : finish(whole.get());
  return result;
}

std::expected<std::string, std::error_code> read_block(const std::filesystem::path& path, std::uint64_t n) {
  auto opened = open_read(path);
  if (!opened) return std::unexpected(opened.error());
  FdCloser fd{*opened};
  if (n > (static_cast<std::uint64_t>(INT64_MAX) >> 22)) return std::string();
  if (::lseek(fd.fd, static_cast<off_t>(n << 22), SEEK_SET) < 0) return std::unexpected(last_error());
  std::string bytes(kBlockSize, '\0');
  auto got = fill(fd.fd, bytes.data(), bytes.size());
  if (!got) return std::unexpected(got.error());
  bytes.resize(*got);
  return bytes;
}

std::expected<std::string, std::error_code> read_block_at(int fd, std::uint64_t n) {
  if (n > (static_cast<std::uint64_t>(INT64_MAX) >> 22)) return std::string();
  std::string bytes(kBlockSize, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>((n << 22) + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return to_hex(digest.data(), len);
}

std::int64_t mtime_ms(const std::filesystem::path& path) {
  auto t = modified(path);
  if (!t) return 0;
  return static_cast<std::int64_t>(t->tv_sec) * 1000 + t->tv_nsec / 1'000'000;
}

std::string mtime_iso(const std::filesystem::path& path) {
  auto t = modified(path);
  return iso_from_seconds(t ? static_cast<std::uint64_t>(t->tv_sec) : 0);
}

std::string now_iso() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return iso_from_seconds(seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
}

std::string iso_from_seconds(std::uint64_t s) {
  // Civil date from a day count (the days-from-civil inverse of the proleptic Gregorian calendar), in
  // unsigned arithmetic: every quantity is non-negative for times after the epoch.
  std::uint64_t days = s / 86'400;
  std::uint64_t r = s % 86'400;
  std::uint64_t hour = r / 3'600, minute = (r % 3'600) / 60, second = r % 60;
  std::uint64_t z = days + 719'468;
  std::uint64_t era = z / 146'097;
  std::uint64_t doe = z - era * 146'097;
  std::uint64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::uint64_t mp = (5 * doy + 2) / 153;
  std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, hour, minute, second);
}

}  // namespace ostrel::session
