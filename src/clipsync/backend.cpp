#include "clipsync/backend.h"

#include "platform/runtime.h"
#include "session/hashing.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace ostrel::clipsync::backend {

namespace {

// A request that the clipboard owner does not answer must not hold a task for ever.
constexpr auto kAnswerLimit = std::chrono::seconds(5);

// Runs `start` on the GTK thread; it hands its result to the completion it is given, at once or from
// a GTK callback. The calling task waits for the result, at most kAnswerLimit.
template <class T>
std::optional<T> on_gtk(std::function<void(std::function<void(T)>)> start) {
  auto promise = std::make_shared<std::promise<T>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto future = promise->get_future();
  runtime::post_to_main([start = std::move(start), promise, done] {
    start([promise, done](T value) {
      if (!done->exchange(true)) promise->set_value(std::move(value));
    });
  });
  if (future.wait_for(kAnswerLimit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

GtkClipboard* clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

bool blank(std::string_view text) {
  // Unicode white space only counts as no text.
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    if (!g_unichar_isspace(c)) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

// 8-bit RGBA with the same pixels, owned by the caller.
GdkPixbuf* as_rgba(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
      gdk_pixbuf_get_n_channels(pixbuf) == 4)
    return GDK_PIXBUF(g_object_ref(pixbuf));
  return gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
}

std::string pixel_hash_of(GdkPixbuf* rgba) {
  int width = gdk_pixbuf_get_width(rgba);
  int height = gdk_pixbuf_get_height(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  std::string data = std::to_string(width) + "x" + std::to_string(height) + ":";
  data.reserve(data.size() + static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    data.append(reinterpret_cast<const char*>(pixels + static_cast<std::size_t>(y) * stride),
                static_cast<std::size_t>(width) * 4);
  return session::sha256_hex(data);
}

std::optional<Image> encode(GdkPixbuf* image) {
  GdkPixbuf* rgba = as_rgba(image);
  if (!rgba) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  // Fixed settings and no text chunks: the same pixels give the same bytes on every device.
  char* keys[] = {const_cast<char*>("compression"), nullptr};
  char* values[] = {const_cast<char*>("6"), nullptr};
  gboolean ok = gdk_pixbuf_save_to_bufferv(rgba, &buffer, &size, "png", keys, values, nullptr);
  std::optional<Image> out;
  if (ok) out = Image{Bytes(buffer, buffer + size), pixel_hash_of(rgba)};
  g_free(buffer);
  g_object_unref(rgba);
  return out;
}

GdkPixbuf* decode(const Bytes& png, std::string* error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* e = nullptr;
  GdkPixbuf* result = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), &e) && gdk_pixbuf_loader_close(loader, &e)) {
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) result = as_rgba(p);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (!result && error) *error = e ? e->message : "not a PNG image";
  g_clear_error(&e);
  g_object_unref(loader);
  return result;
}

}  // namespace

std::optional<std::string> read_text() {
  auto text = on_gtk<std::optional<std::string>>([](auto done) {
    GtkClipboard* cb = clipboard();
    if (!cb) return done(std::nullopt);
    auto* heap = new std::function<void(std::optional<std::string>)>(std::move(done));
    gtk_clipboard_request_text(
        cb,
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<std::function<void(std::optional<std::string>)>> d(
              static_cast<std::function<void(std::optional<std::string>)>*>(data));
          (*d)(text ? std::optional<std::string>(text) : std::nullopt);
        },
        heap);
  });
  if (!text || !*text || blank(**text)) return std::nullopt;
  return *text;
}

std::optional<Image> read_image_png() {
  auto image = on_gtk<std::optional<Image>>([](auto done) {
    GtkClipboard* cb = clipboard();
    if (!cb) return done(std::nullopt);
    auto* heap = new std::function<void(std::optional<Image>)>(std::move(done));
    gtk_clipboard_request_image(
        cb,
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
          std::unique_ptr<std::function<void(std::optional<Image>)>> d(
              static_cast<std::function<void(std::optional<Image>)>*>(data));
          (*d)(pixbuf ? encode(pixbuf) : std::nullopt);
        },
        heap);
  });
  if (!image) return std::nullopt;
  return *image;
}

std::optional<std::vector<std::filesystem::path>> read_file_list() {
  using Paths = std::vector<std::filesystem::path>;
  auto paths = on_gtk<Paths>([](auto done) {
    GtkClipboard* cb = clipboard();
    if (!cb) return done({});
    auto* heap = new std::function<void(Paths)>(std::move(done));
    gtk_clipboard_request_uris(
        cb,
        [](GtkClipboard*, gchar** uris, gpointer data) {
          std::unique_ptr<std::function<void(Paths)>> d(static_cast<std::function<void(Paths)>*>(data));
          Paths out;
          for (gchar** u = uris; u && *u; ++u) {
            g_autofree char* file = g_filename_from_uri(*u, nullptr, nullptr);
            if (file) out.emplace_back(file);
          }
          (*d)(std::move(out));
        },
        heap);
  });
  if (!paths) return std::nullopt;
  Paths regular;
  for (auto& p : *paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) regular.push_back(std::move(p));
  }
  if (regular.empty()) return std::nullopt;
  return regular;
}

bool content_is_secret() {
  auto secret = on_gtk<bool>([](auto done) {
    GtkClipboard* cb = clipboard();
    if (!cb) return done(false);
    auto* heap = new std::function<void(bool)>(std::move(done));
    gtk_clipboard_request_contents(
        cb, gdk_atom_intern_static_string("x-kde-passwordManagerHint"),
        [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
          std::unique_ptr<std::function<void(bool)>> d(static_cast<std::function<void(bool)>*>(data));
          gint length = 0;
          const guchar* bytes = selection ? gtk_selection_data_get_data_with_length(selection, &length) : nullptr;
          (*d)(bytes && length > 0 && std::string_view(reinterpret_cast<const char*>(bytes), length) == "secret");
        },
        heap);
  });
  return secret.value_or(false);
}

std::optional<std::uint64_t> changes() {
  enum Watch { kUnknown, kTold, kNotTold };
  static std::atomic<std::uint64_t> count{0};
  static std::atomic<int> watch{kUnknown};
  if (watch.load() == kUnknown) {
    // The signal is connected once, on the GTK thread, to the clipboard object GTK keeps per display.
    auto told = on_gtk<bool>([](auto done) {
      GtkClipboard* cb = clipboard();
      if (!cb) return done(false);
      if (!gdk_display_supports_selection_notification(gdk_display_get_default())) return done(false);
      static bool connected = false;  // GTK thread only
      if (!connected)
        g_signal_connect(cb, "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer) { ++count; }), nullptr);
      connected = true;
      done(true);
    });
    // A GTK thread that did not answer in time is asked again at the next call.
    if (!told) return std::nullopt;
    watch.store(*told ? kTold : kNotTold);
  }
  if (watch.load() != kTold) return std::nullopt;
  return count.load();
}

std::expected<void, std::string> write_text(std::string text) {
  auto result = on_gtk<std::expected<void, std::string>>([text = std::move(text)](auto done) {
    GtkClipboard* cb = clipboard();
    if (!cb) return done(std::unexpected(std::string(kNoClipboard)));
    gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_set_can_store(cb, nullptr, 0);
    done({});
  });
  if (!result) return std::unexpected(std::string("the clipboard did not answer"));
  return *result;
}

std::expected<std::string, std::string> write_image_png(const Bytes& png) {
  auto result = on_gtk<std::expected<std::string, std::string>>([png](auto done) {
    std::string error;
    GdkPixbuf* pixbuf = decode(png, &error);
    if (!pixbuf) return done(std::unexpected(error));
    std::string hash = pixel_hash_of(pixbuf);
    GtkClipboard* cb = clipboard();
    if (!cb) {
      g_object_unref(pixbuf);
      return done(std::unexpected(std::string(kNoClipboard)));
    }
    gtk_clipboard_set_image(cb, pixbuf);
    gtk_clipboard_set_can_store(cb, nullptr, 0);
    g_object_unref(pixbuf);
    done(std::move(hash));
  });
  if (!result) return std::unexpected(std::string("the clipboard did not answer"));
  return *result;
}

std::optional<std::string> png_pixel_hash(const Bytes& png) {
  GdkPixbuf* pixbuf = decode(png, nullptr);
  if (!pixbuf) return std::nullopt;
  std::string hash = pixel_hash_of(pixbuf);
  g_object_unref(pixbuf);
  return hash;
}

void store_before_exit() {
  if (GtkClipboard* cb = clipboard()) gtk_clipboard_store(cb);
}

}  // namespace ostrel::clipsync::backend
