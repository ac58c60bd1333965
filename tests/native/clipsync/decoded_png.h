#pragma once
// What libpng (through GdkPixbuf) reads from PNG bytes, in the form the clipboard's pixel hash is made of:
// "<width>x<height>:" and the RGBA rows without their padding; empty when the bytes are not an 8-bit RGBA PNG.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <string_view>

namespace ostrel::testing {

inline std::string decoded_rows(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  std::string out;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    if (image && gdk_pixbuf_get_has_alpha(image) && gdk_pixbuf_get_bits_per_sample(image) == 8) {
      const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
      out = std::to_string(width) + "x" + std::to_string(height) + ":";
      for (int y = 0; y < height; ++y)
        out.append(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(image)) +
                       static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(image),
                   static_cast<std::size_t>(width) * 4);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

}  // namespace ostrel::testing
