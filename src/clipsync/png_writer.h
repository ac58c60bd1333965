#pragma once
// The one PNG encoder of the clipboard sync. Echo protection compares hashes of PNG bytes, so equal
// pixels must give equal bytes on every device: the settings are fixed here and nothing in the output
// depends on the time or the machine. They are chosen for speed, since a large image is encoded on
// every look at a changed clipboard: every row filtered with "Up" (a good fit for screenshots and photos
// alike, at the cost of a single subtraction a byte), deflate at level 1, no ancillary chunks.
//
// The rows are read once: each is filtered into a small buffer, compressed straight into the output and
// hashed for the pixel hash, so no second copy of the image is made.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::clipsync::png {

struct Encoded {
  std::vector<std::uint8_t> bytes;  // a whole PNG file: 8-bit RGBA, not interlaced
  std::string pixel_hash;           // SHA-256 (lower-case hex) of "<width>x<height>:" and the RGBA rows
};

// Encodes `height` rows of `width` RGBA pixels (4 bytes each), row y starting at pixels + y * stride.
// Nothing for an empty image or one too large for the format.
std::optional<Encoded> encode_rgba(std::uint32_t width, std::uint32_t height, std::size_t stride,
                                   const std::uint8_t* pixels);

// The pixel hash alone, as encode_rgba gives it; nothing for an empty image.
std::optional<std::string> pixel_hash(std::uint32_t width, std::uint32_t height, std::size_t stride,
                                      const std::uint8_t* pixels);

}  // namespace ostrel::clipsync::png
