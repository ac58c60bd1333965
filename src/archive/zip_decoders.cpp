/*
 * Decompresses ZIP entries as streams that work on demand: a read on a decoder pulls compressed
 * bytes through an InputBlock, which goes to the source only when its block is used up.
 * make_zip_decoder picks the decoder for a method, and make_checked_stream wraps a stream to cap
 * its length and compare its CRC-32. The decoders defined here borrow their input, which must
 * outlive them, while the checked stream owns what it wraps. A read that returns 0 for a non-empty
 * buffer marks the end of the data.
 */
#include "archive/zip_decoders.h"

#include "archive/deflate64.h"
#include "archive/lzma_dictionary.h"
#include "archive/system_error.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <vector>

namespace ostrel::archive {

namespace {

constexpr std::size_t kInputBlock = 64 * 1024;
// An xz or LZMA stream may ask for a dictionary of up to 4 GiB; beyond this the archive is refused rather than
// letting its header decide how much memory the application takes (xz -9 needs 65 MiB).
constexpr std::uint64_t kXzMemoryLimit = 1ull << 30;

// Common input handling: a block of compressed bytes refilled from the source.
class InputBlock {
 public:
  explicit InputBlock(ByteSource& input) : input_(input), buffer_(kInputBlock) {}
  // Refills when empty; returns false at the end of the input.
  std::expected<bool, std::string> fill() {
    // Unread bytes are kept until consumed, so a decoder may call this before each step without
    // losing input it has not used yet.
    if (pos_ < len_) return true;
    if (ended_) return false;
    auto n = input_.read(buffer_);
    if (!n) return std::unexpected(n.error());
    pos_ = 0;
    len_ = *n;
    // A read of zero bytes is the end of the source; the flag keeps later calls from reading it
    // again.
    if (len_ == 0) ended_ = true;
    return len_ > 0;
  }
  std::uint8_t* data() { return buffer_.data() + pos_; }
  std::size_t size() const { return len_ - pos_; }
  // n must not exceed size(), or pos_ would pass len_ and size() would wrap around.
  void consume(std::size_t n) { pos_ += n; }
  bool ended() const { return ended_ && pos_ == len_; }

 private:
  ByteSource& input_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0, len_ = 0;
  bool ended_ = false;
};

// Raw deflate through zlib. The z_stream lives across reads, so each read resumes where the output
// buffer last filled up.
class DeflateDecoder final : public ByteSource {
 public:
  // Negative window bits tell zlib to expect bare deflate data, as ZIP stores it, with no zlib
  // header or trailer.
  explicit DeflateDecoder(ByteSource& input) : in_(input) { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  ~DeflateDecoder() override {
    if (ok_) inflateEnd(&z_);
  }
  ReadResult read(std::span<std::uint8_t> out) override {
    if (!ok_) return std::unexpected(zip_io("Not enough memory"));
    if (done_ || out.empty()) return 0;
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(out.size());
    while (z_.avail_out > 0) {
      auto more = in_.fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(zip_io("corrupt deflate stream"));
      z_.next_in = in_.data();
      z_.avail_in = static_cast<uInt>(in_.size());
      int rc = inflate(&z_, Z_NO_FLUSH);
      // avail_in now holds what inflate left over: with 1000 bytes offered and 200 left, 800 are
      // consumed and the 200 are offered again next time.
      in_.consume(in_.size() - z_.avail_in);
      if (rc == Z_STREAM_END) {
        done_ = true;
        break;
      }
      // Z_BUF_ERROR only means that no progress was possible with the buffers given, so the loop
      // goes on and fetches more input.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(zip_io("corrupt deflate stream"));
    }
    return out.size() - z_.avail_out;
  }

 private:
  InputBlock in_;
  z_stream z_{};
  bool ok_ = false;
  bool done_ = false;
};

// Same loop as DeflateDecoder, over libbzip2. The first end of stream ends the data; input after
// it is not decoded.
class Bzip2Decoder final : public ByteSource {
 public:
  explicit Bzip2Decoder(ByteSource& input) : in_(input) { ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK; }
  ~Bzip2Decoder() override {
    if (ok_) BZ2_bzDecompressEnd(&s_);
  }
  ReadResult read(std::span<std::uint8_t> out) override {
    if (!ok_) return std::unexpected(zip_io("Not enough memory"));
    if (done_ || out.empty()) return 0;
    s_.next_out = reinterpret_cast<char*>(out.data());
    s_.avail_out = static_cast<unsigned>(out.size());
    while (s_.avail_out > 0) {
      auto more = in_.fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(zip_io("corrupt bzip2 stream"));
      s_.next_in = reinterpret_cast<char*>(in_.data());
      s_.avail_in = static_cast<unsigned>(in_.size());
      int rc = BZ2_bzDecompress(&s_);
      in_.consume(in_.size() - s_.avail_in);
      if (rc == BZ_STREAM_END) {
        done_ = true;
        break;
      }
      // libbzip2 returns BZ_OK also when it merely needs more input, so anything else here is an
      // error.
      if (rc != BZ_OK) return std::unexpected(zip_io("corrupt bzip2 stream"));
    }
    return out.size() - s_.avail_out;
  }

 private:
  InputBlock in_;
  bz_stream s_{};
  bool ok_ = false;
  bool done_ = false;
};

// liblzma for both the xz container (method 95) and ZIP's raw LZMA (method 14, a 4-byte version and
// size header, the 5 property bytes, then LZMA1 data with or without an end marker).
class LzmaDecoder final : public ByteSource {
 public:
  enum class Kind { Xz, ZipLzma };
  LzmaDecoder(ByteSource& input, Kind kind, std::uint64_t size) : in_(input), kind_(kind), left_(size) {}
  ~LzmaDecoder() override { lzma_end(&s_); }
  ReadResult read(std::span<std::uint8_t> out) override {
    // Setup waits for the first read because it may have to read the header from the input, and a
    // constructor could not return the error.
    if (!started_) {
      if (auto started = start(); !started) return std::unexpected(started.error());
    }
    if (done_ || out.empty()) return 0;
    if (kind_ == Kind::ZipLzma) {
      if (left_ == 0) return 0;  // the size ends the data; an end marker after it is not needed
      // Without an end marker the decoder cannot tell where the data stops, so output is capped at
      // what remains: a 4096-byte buffer with 100 bytes left is cut to 100.
      out = out.first(std::min<std::uint64_t>(out.size(), left_));
    }
    s_.next_out = out.data();
    s_.avail_out = out.size();
    while (s_.avail_out > 0) {
      auto more = in_.fill();
      if (!more) return std::unexpected(more.error());
      s_.next_in = in_.data();
      s_.avail_in = in_.size();
      // liblzma is called even when the input has ended, since it may still hold output;
      // LZMA_FINISH tells it that no more input will come.
      lzma_ret rc = lzma_code(&s_, *more ? LZMA_RUN : LZMA_FINISH);
      in_.consume(in_.size() - s_.avail_in);
      if (rc == LZMA_STREAM_END) {
        done_ = true;
        break;
      }
      if (rc == LZMA_MEMLIMIT_ERROR) return std::unexpected(zip_unsupported("xz dictionary too large"));
      if (rc != LZMA_OK)
        return std::unexpected(zip_io(kind_ == Kind::Xz ? "corrupt xz stream" : "corrupt lzma stream"));
      // The input is over, yet the decoder neither filled the buffer nor reached its end, so the
      // data was cut short.
      if (!*more && s_.avail_out > 0) return std::unexpected(zip_io("unexpected end of compressed data"));
    }
    std::size_t produced = out.size() - s_.avail_out;
    if (kind_ == Kind::ZipLzma) left_ -= produced;
    return produced;
  }

 private:
  Status start() {
    started_ = true;
    if (kind_ == Kind::Xz) {
      // With flags of 0, decoding ends after the first xz stream. The limit makes lzma_code return
      // LZMA_MEMLIMIT_ERROR when a block needs more.
      if (lzma_stream_decoder(&s_, kXzMemoryLimit, 0) != LZMA_OK) return std::unexpected(zip_io("Not enough memory"));
      return {};
    }
    if (left_ == 0) return {};  // an empty entry may carry no LZMA data worth decoding
    std::array<std::uint8_t, 9> header{};
    std::size_t got = 0;
    // The nine bytes may be split between source reads: if the first gives 4, the loop keeps them
    // and takes the other 5 from the next block.
    while (got < header.size()) {
      auto more = in_.fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(zip_io("corrupt lzma stream"));
      std::size_t n = std::min(in_.size(), header.size() - got);
      std::copy_n(in_.data(), n, header.data() + got);
      in_.consume(n);
      got += n;
    }
    // Little-endian: bytes 05 00 give 5 | (0 << 8) = 5. The two version bytes before them are not
    // examined.
    std::uint16_t props_size = static_cast<std::uint16_t>(header[2] | (header[3] << 8));
    if (props_size != 5) return std::unexpected(zip_unsupported("LZMA properties of an unknown size"));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    // On success this allocates the options with malloc, as no allocator is passed, so each path
    // below must free them.
    if (lzma_properties_decode(&filters[0], nullptr, header.data() + 4, 5) != LZMA_OK)
      return std::unexpected(zip_io("corrupt lzma stream"));
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // Comes before the limit check, so that the check sees the dict_size this call leaves in the
    // options.
    bound_lzma_dictionary(*options, left_);
    // lzma_raw_decoder takes no memory limit, unlike the xz decoder, so the dictionary is checked
    // here; exactly 1 GiB still passes.
    if (options->dict_size > kXzMemoryLimit) {
      free(filters[0].options);
      return std::unexpected(zip_unsupported("LZMA dictionary too large"));
    }
    lzma_ret rc = lzma_raw_decoder(&s_, filters);
    // The decoder does not need the options once initialised, so they are freed whether or not it
    // succeeded.
    free(filters[0].options);
    if (rc != LZMA_OK) return std::unexpected(zip_io("corrupt lzma stream"));
    return {};
  }

  InputBlock in_;
  Kind kind_;
  std::uint64_t left_;
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool started_ = false;
  bool done_ = false;
};

// Zstandard data of one or more frames: there is no done flag, and decoding continues into the
// next frame until the input runs out.
class ZstdDecoder final : public ByteSource {
 public:
  explicit ZstdDecoder(ByteSource& input) : in_(input), d_(ZSTD_createDStream()) {
    if (d_) ZSTD_initDStream(d_);
  }
  ~ZstdDecoder() override { ZSTD_freeDStream(d_); }
  ReadResult read(std::span<std::uint8_t> out) override {
    if (!d_) return std::unexpected(zip_io("Not enough memory"));
    if (out.empty()) return 0;
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    while (ob.pos < ob.size) {
      auto more = in_.fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        // The input may end only between frames.
        if (!frame_done_) return std::unexpected(zip_io("unexpected end of zstd data"));
        break;
      }
      ZSTD_inBuffer ib{in_.data(), in_.size(), 0};
      std::size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
      in_.consume(ib.pos);
      if (ZSTD_isError(rc))
        return std::unexpected(zip_io(std::string("corrupt zstd stream: ") + ZSTD_getErrorName(rc)));
      // Zero means a frame is fully decoded and flushed; any other non-error value is a hint that
      // more work remains.
      frame_done_ = rc == 0;
    }
    return ob.pos;
  }

 private:
  InputBlock in_;
  ZSTD_DStream* d_;
  // Starts true so that an input with no bytes at all reads as empty data instead of an error.
  bool frame_done_ = true;
};

// Caps a stream at the declared size and checks the CRC-32 at its end. The caller must read until
// it gets 0 or an error, because the comparison happens only on that last read.
class CheckedStream final : public ByteSource {
 public:
  CheckedStream(std::unique_ptr<ByteSource> inner, std::uint64_t size, std::uint32_t crc)
      : inner_(std::move(inner)), left_(size), expected_(crc), crc_(static_cast<std::uint32_t>(crc32(0, nullptr, 0))) {}
  ReadResult read(std::span<std::uint8_t> out) override {
    if (out.empty()) return 0;
    std::size_t n = 0;
    if (left_ > 0) {
      // The inner stream is not asked for more than the declared size: with 10 bytes declared and
      // a 4-byte buffer, the requests are for at most 4, 4 and 2.
      auto got = inner_->read(out.first(std::min<std::uint64_t>(out.size(), left_)));
      if (!got) return got;
      n = *got;
    }
    // Reached when the declared size has been delivered or the inner stream ended earlier; both
    // lead to the same comparison.
    if (n == 0) {
      if (!checked_) {
        checked_ = true;
        if (crc_ != expected_) return std::unexpected(zip_io("Invalid checksum"));
      }
      return 0;
    }
    // crc32_z takes a size_t length, so n needs no narrowing. The running value covers just the
    // bytes handed out.
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, out.data(), n));
    left_ -= n;
    return n;
  }

 private:
  std::unique_ptr<ByteSource> inner_;
  std::uint64_t left_;
  std::uint32_t expected_;
  std::uint32_t crc_;
  bool checked_ = false;
};

// Gives stored entries an owned stream like the other methods, while the input itself stays
// borrowed.
class PassThrough final : public ByteSource {
 public:
  explicit PassThrough(ByteSource& input) : input_(input) {}
  ReadResult read(std::span<std::uint8_t> out) override { return input_.read(out); }

 private:
  ByteSource& input_;
};

}  // namespace

bool zip_method_supported(std::uint16_t method) {
  switch (static_cast<ZipMethod>(method)) {
    case ZipMethod::Stored:
    case ZipMethod::Deflate:
    case ZipMethod::Deflate64:
    case ZipMethod::Bzip2:
    case ZipMethod::Lzma:
    case ZipMethod::Zstd:
    case ZipMethod::Xz: return true;
  }
  // Reached for method numbers outside the cases above.
  return false;
}

// The size matters only to ZIP's raw LZMA, where it ends the data; the xz decoder receives it but
// does not use it. A method outside the cases gives null.
std::unique_ptr<ByteSource> make_zip_decoder(ZipMethod method, ByteSource& input, std::uint64_t uncompressed_size) {
  switch (method) {
    case ZipMethod::Stored: return std::make_unique<PassThrough>(input);
    case ZipMethod::Deflate: return std::make_unique<DeflateDecoder>(input);
    case ZipMethod::Deflate64: return std::make_unique<Deflate64Inflater>(input);
    case ZipMethod::Bzip2: return std::make_unique<Bzip2Decoder>(input);
    case ZipMethod::Lzma: return std::make_unique<LzmaDecoder>(input, LzmaDecoder::Kind::ZipLzma, uncompressed_size);
    case ZipMethod::Zstd: return std::make_unique<ZstdDecoder>(input);
    case ZipMethod::Xz: return std::make_unique<LzmaDecoder>(input, LzmaDecoder::Kind::Xz, uncompressed_size);
  }
  return nullptr;
}

std::unique_ptr<ByteSource> make_checked_stream(std::unique_ptr<ByteSource> inner, std::uint64_t size,
                                                std::uint32_t crc32) {
  return std::make_unique<CheckedStream>(std::move(inner), size, crc32);
}

}  // namespace ostrel::archive
