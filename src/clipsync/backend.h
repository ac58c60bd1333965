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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::clipsync::backend {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kNoClipboard = "no clipboard is available";

struct Image {
  Bytes png;               // the pixels as PNG (png_writer.h): equal pixels give equal bytes
  std::string pixel_hash;  // hash of width, height and the RGBA rows, whatever encoder made the PNG
};

// The clipboard's text; nothing when there is none, or it is empty or white space only.
std::optional<std::string> read_text();
// The clipboard's image (PNG, else JPEG, GIF or BMP, the first one offered) as 8-bit RGBA, encoded as PNG.
std::optional<Image> read_image_png();
// The copied files that are regular files (links followed), in the clipboard's order; nothing when none.
std::optional<std::vector<std::filesystem::path>> read_file_list();
// Whether the program that owns the clipboard marked its content as a secret (password managers set
// "x-kde-passwordManagerHint" to "secret").
bool content_is_secret();

// A count that grows whenever the clipboard gets new content (on X11 the owner-change notification
// through XFixes, on Wayland a new selection offer), so that a watcher learns of a change without
// reading the content. Nothing when the desktop does not tell: then only reading shows a change.
std::optional<std::uint64_t> changes();

std::expected<void, std::string> write_text(std::string text);
// Decodes the PNG and puts the image on the clipboard; answers the pixel hash of what was written. Programs
// that ask for PNG get these very bytes; the other image formats are converted from the pixels.
std::expected<std::string, std::string> write_image_png(Bytes png);

// The pixel hash of PNG bytes (decoded), or nothing when they are not an image.
std::optional<std::string> png_pixel_hash(const Bytes& png);

// Offers what this program put on the clipboard to the clipboard manager before the program ends.
// GTK thread only.
void store_before_exit();

}  // namespace ostrel::clipsync::backend
