// The clipboard's PNG encoder: what it writes is read back by libpng (through GdkPixbuf) as the very pixels
// it was given, whatever the size, the padding of the rows or the alpha; equal pixels give equal bytes.

#include "clipsync/png_writer.h"
#include "decoded_png.h"
#include "session/hashing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ostrel::clipsync::png {
namespace {

struct Pixels {
  std::uint32_t width, height;
  std::size_t stride;
  std::vector<std::uint8_t> bytes;
  // "<width>x<height>:" and the rows without their padding, as the pixel hash is defined.
  std::string rows() const {
    std::string out = std::to_string(width) + "x" + std::to_string(height) + ":";
    for (std::uint32_t y = 0; y < height; ++y)
      out.append(reinterpret_cast<const char*>(bytes.data()) + y * stride, std::size_t{width} * 4);
    return out;
  }
};

enum class Fill { Noise, Gradient, Flat };

Pixels make(std::uint32_t width, std::uint32_t height, std::size_t padding, Fill fill) {
  Pixels p{width, height, std::size_t{width} * 4 + padding, {}};
  p.bytes.assign(p.stride * height, 0xee);  // the padding holds bytes that must not show up anywhere
  std::mt19937 random(width * 31 + height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &p.bytes[y * p.stride + x * 4];
      for (int c = 0; c < 4; ++c)
        px[c] = fill == Fill::Noise      ? static_cast<std::uint8_t>(random())
                : fill == Fill::Gradient ? static_cast<std::uint8_t>(x * 3 + y * 5 + c * 70)
                                         : static_cast<std::uint8_t>(c == 3 ? 0x80 : 0x40 * c);
    }
  return p;
}

std::string decoded(const std::vector<std::uint8_t>& png) {
  return testing::decoded_rows({reinterpret_cast<const char*>(png.data()), png.size()});
}

TEST(PngWriter, WritesThePixelsItIsGivenAndTheSameBytesForTheSamePixels) {
  struct Case {
    const char* name;
    Pixels pixels;
  };
  const Case cases[] = {
      {"one pixel", make(1, 1, 0, Fill::Noise)},
      {"a flat half-transparent block", make(5, 3, 0, Fill::Flat)},
      {"padded rows", make(7, 9, 13, Fill::Gradient)},
      {"one column", make(1, 300, 0, Fill::Gradient)},
      {"one wide row", make(4099, 1, 0, Fill::Noise)},
      // About 1.3 MB that does not compress: several IDAT chunks.
      {"noise in many chunks", make(600, 550, 4, Fill::Noise)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels& p = c.pixels;
    auto encoded = encode_rgba(p.width, p.height, p.stride, p.bytes.data());
    ASSERT_TRUE(encoded);
    EXPECT_EQ(decoded(encoded->bytes), p.rows());
    EXPECT_EQ(encoded->pixel_hash, session::sha256_hex(p.rows()));
    EXPECT_EQ(pixel_hash(p.width, p.height, p.stride, p.bytes.data()), encoded->pixel_hash);
    auto again = encode_rgba(p.width, p.height, p.stride, p.bytes.data());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes, encoded->bytes);
  }
  // The same pixels in rows padded otherwise: the same file.
  const Pixels tight = make(7, 9, 0, Fill::Gradient), padded = make(7, 9, 13, Fill::Gradient);
  EXPECT_EQ(encode_rgba(7, 9, tight.stride, tight.bytes.data())->bytes,
            encode_rgba(7, 9, padded.stride, padded.bytes.data())->bytes);
}

TEST(PngWriter, AnEmptyImageIsNotEncoded) {
  const std::uint8_t none[4] = {};
  EXPECT_FALSE(encode_rgba(0, 5, 0, none));
  EXPECT_FALSE(encode_rgba(5, 0, 20, none));
  EXPECT_FALSE(pixel_hash(0, 0, 0, none));
}

}  // namespace
}  // namespace ostrel::clipsync::png
