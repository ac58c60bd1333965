/*
 * Turns rows of RGBA pixels into a complete PNG in memory and into a SHA-256 of those pixels.
 * encode_rgba passes over the rows once: a row is hashed as it stands, filtered into a one-row
 * buffer, deflated into a fixed buffer, and carried from there to the output in IDAT chunks. One
 * deflate stream runs through the whole image, so the rows must be fed from top to bottom and only
 * the last may finish it. pixel_hash feeds the same hasher without encoding, which is why both
 * report the same hash for the same pixels.
 */
#include "clipsync/png_writer.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <string_view>

namespace ostrel::clipsync::png {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kLargest = 0x7fffffff;  // the format's bound for a width, a height and a chunk
constexpr std::size_t kChunk = 256 * 1024;      // compressed bytes per IDAT chunk
constexpr std::uint8_t kFilterUp = 2;

struct MdFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Appends v with its high byte first, the order PNG uses for integers: 258 becomes 00 00 01 02.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out.insert(out.end(), b, b + 4);
}

// Appends one chunk: length, type, data, and the CRC of type and data.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data, std::size_t size) {
  put32(out, static_cast<std::uint32_t>(size));
  const auto* t = reinterpret_cast<const Bytef*>(type.data());
  out.insert(out.end(), t, t + 4);
  uLong crc = crc32(crc32(0, nullptr, 0), t, 4);
  // IEND comes with a null pointer and no data. Given a null buffer, crc32 returns its starting
  // value, which would lose the CRC of the type, so that call is skipped.
  if (size) {
    out.insert(out.end(), data, data + size);
    crc = crc32(crc, data, static_cast<uInt>(size));
  }
  put32(out, static_cast<std::uint32_t>(crc));
}

// Owns the zlib stream, so each early return of encode_rgba frees it. When the setup failed, ready
// stays false and there is nothing to end.
struct Deflater {
  z_stream z{};
  bool ready = false;
  // Positive window bits (15, a 32 KB window) make zlib write its own header and checksum around
  // the data, which IDAT requires; a raw deflate stream would not be readable.
  Deflater() { ready = deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
  // zlib's inner state points back at its z_stream, so a copied stream would not work and would be
  // freed twice.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

// The pixel hash, fed one row at a time.
class PixelHasher {
 public:
  PixelHasher(std::uint32_t width, std::uint32_t height) : md_(EVP_MD_CTX_new()) {
    ok_ = md_ && EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr) == 1;
    // The size goes in first: a 2x3 and a 3x2 image with the same 24 bytes must not share a hash.
    const std::string dims = std::to_string(width) + "x" + std::to_string(height) + ":";
    add(reinterpret_cast<const std::uint8_t*>(dims.data()), dims.size());
  }
  // A failure sticks: once ok_ is false no later row is hashed, a null context is never used, and
  // finish gives nothing.
  void add(const std::uint8_t* row, std::size_t size) { ok_ = ok_ && EVP_DigestUpdate(md_.get(), row, size) == 1; }
  std::optional<std::string> finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (!ok_ || EVP_DigestFinal_ex(md_.get(), digest, &size) != 1) return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (unsigned i = 0; i < size; ++i) {
      out[2 * i] = kDigits[digest[i] >> 4];
      out[2 * i + 1] = kDigits[digest[i] & 0xf];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdFree> md_;
  bool ok_ = false;
};

}  // namespace

std::optional<Encoded> encode_rgba(std::uint32_t width, std::uint32_t height, std::size_t stride,
                                   const std::uint8_t* pixels) {
  // The last test keeps a row with its filter byte within the limit and so within zlib's 32-bit
  // avail_in: the widest row allowed, 536870911 pixels, takes 2147483645 bytes.
  if (width == 0 || height == 0 || width > kLargest || height > kLargest || width > (kLargest - 1) / 4)
    return std::nullopt;
  const std::size_t row_bytes = std::size_t{width} * 4;
  PixelHasher hasher(width, height);
  Deflater deflater;
  if (!deflater.ready) return std::nullopt;

  Encoded out;
  // Room for the worst case is only reserved: pages that are never written are never touched.
  const uLong raw = static_cast<uLong>((row_bytes + 1) * height);
  const std::size_t bound = deflateBound(&deflater.z, raw);
  // 25 bytes are IHDR (13 of data and 12 of framing), each IDAT adds 12 of framing, and the last
  // 12 are IEND.
  out.bytes.reserve(kSignature.size() + 25 + bound + (bound / kChunk + 1) * 12 + 12);
  out.bytes.insert(out.bytes.end(), kSignature.begin(), kSignature.end());
  std::vector<std::uint8_t> header;
  put32(header, width);
  put32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits a sample, RGBA, deflate, filter method 0, no interlace
  put_chunk(out.bytes, "IHDR", header.data(), header.size());

  std::vector<std::uint8_t> row(row_bytes + 1);
  std::vector<std::uint8_t> chunk(kChunk);
  z_stream& z = deflater.z;
  z.next_out = chunk.data();
  z.avail_out = static_cast<uInt>(chunk.size());
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* line = pixels + std::size_t{y} * stride;
    // Only the pixels are hashed, not the padding up to the stride, so the same image laid out
    // with another stride keeps its hash.
    hasher.add(line, row_bytes);
    row[0] = kFilterUp;
    // PNG takes the row above the first as zeros, so "Up" leaves this row as it is; reading line -
    // stride here would reach before the buffer.
    if (y == 0) {
      std::memcpy(row.data() + 1, line, row_bytes);
    } else {
      const std::uint8_t* above = line - stride;
      // The difference wraps at 256: 3 below 5 is stored as 254, and a decoder adding 5 gets 3
      // again.
      for (std::size_t i = 0; i < row_bytes; ++i) row[i + 1] = static_cast<std::uint8_t>(line[i] - above[i]);
    }
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    // A full buffer may mean that more output waits, so deflate is called again even when the row
    // is used up. Between rows the loop ends once the row is consumed and room is left; the last
    // row goes on until the stream ends. A call that finds nothing to do returns Z_BUF_ERROR,
    // which is harmless here.
    for (;;) {
      const int status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) return std::nullopt;
      const bool full = z.avail_out == 0;
      if (full || status == Z_STREAM_END) {
        put_chunk(out.bytes, "IDAT", chunk.data(), chunk.size() - z.avail_out);
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
      }
      if (status == Z_STREAM_END) break;
      if (!full && z.avail_in == 0 && flush == Z_NO_FLUSH) break;
    }
  }
  put_chunk(out.bytes, "IEND", nullptr, 0);
  // A compressible image leaves most of the reserved room unused: give it back.
  if (out.bytes.capacity() > 2 * out.bytes.size()) out.bytes.shrink_to_fit();

  auto hash = hasher.finish();
  if (!hash) return std::nullopt;
  out.pixel_hash = std::move(*hash);
  return out;
}

std::optional<std::string> pixel_hash(std::uint32_t width, std::uint32_t height, std::size_t stride,
                                      const std::uint8_t* pixels) {
  if (width == 0 || height == 0) return std::nullopt;
  PixelHasher hasher(width, height);
  for (std::uint32_t y = 0; y < height; ++y) hasher.add(pixels + std::size_t{y} * stride, std::size_t{width} * 4);
  return hasher.finish();
}

}  // namespace ostrel::clipsync::png
