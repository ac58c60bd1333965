#include "sync/stream_digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

namespace ostrel::sync {
// Not in an unnamed namespace: StreamDigest's own Contexts holds these, and the build may compile this
// file as part of a larger unit, where a member of an unnamed namespace's type would tie the class to it.
namespace digest_detail {

struct MdFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Md = std::unique_ptr<EVP_MD_CTX, MdFree>;

Md fresh() {
  Md ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  return ctx;
}

}  // namespace digest_detail

namespace {

using digest_detail::fresh;
using digest_detail::Md;

std::string hex_of(EVP_MD_CTX* ctx) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, digest.data(), &len);
  std::string out(len * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0xf];
  }
  return out;
}

}  // namespace

// The first block's digest is the whole content's up to its end, taken from a copy of the whole
// digest then; only the later blocks of a larger file need a digest of their own.
struct StreamDigest::Contexts {
  Md whole = fresh();
  Md block;                  // of the block being filled, from the second block on
  std::size_t in_block = 0;  // bytes of the block being filled
  std::uint64_t size = 0;
  std::vector<std::string> blocks;

  void close_block() {
    if (blocks.empty()) {
      Md copy(EVP_MD_CTX_new());
      EVP_MD_CTX_copy_ex(copy.get(), whole.get());
      blocks.push_back(hex_of(copy.get()));
    } else {
      blocks.push_back(hex_of(block.get()));
    }
    block.reset();
    in_block = 0;
  }
};

StreamDigest::StreamDigest() : contexts_(std::make_unique<Contexts>()) {}
StreamDigest::~StreamDigest() = default;
StreamDigest::StreamDigest(StreamDigest&&) noexcept = default;
StreamDigest& StreamDigest::operator=(StreamDigest&&) noexcept = default;

void StreamDigest::add(std::string_view bytes) {
  Contexts& c = *contexts_;
  while (!bytes.empty()) {
    if (c.in_block == session::kBlockSize) c.close_block();
    const std::size_t n = std::min(bytes.size(), session::kBlockSize - c.in_block);
    EVP_DigestUpdate(c.whole.get(), bytes.data(), n);
    if (!c.blocks.empty()) {
      if (!c.block) c.block = fresh();
      EVP_DigestUpdate(c.block.get(), bytes.data(), n);
    }
    c.in_block += n;
    c.size += n;
    bytes.remove_prefix(n);
  }
}

session::HashResult StreamDigest::finish() {
  Contexts& c = *contexts_;
  if (c.in_block > 0) c.close_block();
  session::HashResult result;
  result.size = c.size;
  result.hash = c.size == 0 ? std::string(session::kEmptyDigest) : hex_of(c.whole.get());
  result.blocks = std::move(c.blocks);
  contexts_ = std::make_unique<Contexts>();
  return result;
}

std::expected<session::HashResult, int> digest_fd(int fd) {
  StreamDigest digest;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return digest.finish();
    digest.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace ostrel::sync
