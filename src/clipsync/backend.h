#pragma once
// The only code that touches the desktop's clipboard (the regular clipboard, never the primary
// selection). GTK serves it on X11 and on Wayland; what this program writes stays owned by it and is
// served for as long as it runs, and is offered to a clipboard manager when it ends.
//
// Every operation blocks: callers run them on a task, never on the GTK thread. The GTK thread only moves
// the bytes in and out of the selection; images are decoded, encoded and hashed on the caller's thread,
// so a large one does not hold up the window. Without a display the reads find nothing and the writes
// fail with kNoClipboard.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::clipsync::backend {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kNoClipboard = "no clipboard is available";

// The most pixels an image may declare to be decoded: 100 megapixels (400 MB as RGBA). An image is a few
// bytes that can declare any size, and its pixels are held whole while it is on the clipboard.
inline constexpr std::uint64_t kMaxPixels = 100'000'000;

// Nothing when an image of this size may be decoded, else the user's text that says why not.
std::optional<std::string> refuse_pixels(std::uint64_t width, std::uint64_t height);

struct Image {
  Bytes png;               // the pixels as PNG (png_writer.h): equal pixels give equal bytes
  std::string pixel_hash;  // hash of width, height and the RGBA rows, whatever encoder made the PNG
  // Set, with png and pixel_hash empty, for an image that was not decoded because it declares more than
  // kMaxPixels: the text of refuse_pixels.
  std::optional<std::string> refused;
};

// The clipboard's text; nothing when there is none, or it is empty or white space only.
std::optional<std::string> read_text();
// The clipboard's image (PNG, else JPEG, GIF or BMP, the first one offered) as 8-bit RGBA, encoded as PNG;
// an image that declares too many pixels is refused before any pixel is decoded. An image this program
// itself put on the clipboard is answered as it was written, without being decoded again.
std::optional<Image> read_image_png();
// The copied files that are regular files (links followed), in the clipboard's order; nothing when none.
std::optional<std::vector<std::filesystem::path>> read_file_list();
// Whether the program that owns the clipboard marked its content as a secret (password managers set
// "x-kde-passwordManagerHint" to "secret").
bool content_is_secret();

// The latest change of the clipboard: a count that grows whenever the clipboard gets new content (on X11
// the owner-change notification through XFixes, on Wayland a new selection offer), so that a watcher learns
// of a change without reading the content, and the label the labeller gave it at that moment.
struct Change {
  std::uint64_t count = 0;  // 0: no change told since the first call
  std::string label;
};
// Nothing when the desktop does not tell: then only reading shows a change. The first call starts the count.
std::optional<Change> changes();
// Names each change at the moment it is told (on the GTK thread, so it must not wait for that thread): the
// watcher labels it with the session it was copied in.
void label_changes(std::function<std::string()> labeller);

// Asked on the GTK thread right before a write takes the clipboard: false leaves the clipboard as it is
// and the write fails with kNotWanted. What else runs on that thread (a sign-out) cannot come between the
// answer and the write.
using WriteGuard = std::function<bool()>;
inline constexpr std::string_view kNotWanted = "the item is no longer wanted";

std::expected<void, std::string> write_text(std::string text, WriteGuard guard = {});

struct DecodedPixels;  // the pixels of a decoded image, as the clipboard serves them
// PNG bytes decoded once for the clipboard: their pixel hash, and the pixels write_decoded_png serves.
struct DecodedPng {
  std::string pixel_hash;
  std::shared_ptr<const DecodedPixels> pixels;
};
// Decodes PNG bytes as 8-bit RGBA; fails with the decoder's text, or with the text of refuse_pixels, before
// any pixel is decoded, for an image that declares too many.
std::expected<DecodedPng, std::string> decode_png(const Bytes& png);
// Puts the decoded image on the clipboard. Programs that ask for PNG get these very bytes, which must be the
// ones decoded; the other image formats are converted from the pixels.
std::expected<void, std::string> write_decoded_png(Bytes png, DecodedPng image, WriteGuard guard = {});
// decode_png, then write_decoded_png; answers the pixel hash of what was written.
std::expected<std::string, std::string> write_image_png(Bytes png);

// The pixel hash of PNG bytes (decoded), or nothing when they are not an image or declare too many pixels.
std::optional<std::string> png_pixel_hash(const Bytes& png);

// Offers what this program put on the clipboard to the clipboard manager before the program ends.
// GTK thread only.
void store_before_exit();

}  // namespace ostrel::clipsync::backend
