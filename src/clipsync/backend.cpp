#include "clipsync/backend.h"

#include "clipsync/png_writer.h"

#include "platform/runtime.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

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

// The PNG of an 8-bit RGBA pixbuf, with its pixel hash.
std::optional<Image> encode(GdkPixbuf* rgba) {
  auto encoded = png::encode_rgba(
      static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba)), static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba)),
      static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba)), gdk_pixbuf_read_pixels(rgba));
  if (!encoded) return std::nullopt;
  return Image{std::move(encoded->bytes), std::move(encoded->pixel_hash), std::nullopt};
}

std::optional<std::string> pixel_hash(GdkPixbuf* rgba) {
  return png::pixel_hash(static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba)),
                         static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba)),
                         static_cast<std::size_t>(gdk_pixbuf_get_rowstride(rgba)), gdk_pixbuf_read_pixels(rgba));
}

// Decodes image bytes of the given MIME type (a PNG when none is given) as 8-bit RGBA, owned by the caller.
// The loader tells the size the image declares before it makes room for a pixel; one beyond the bound is
// stopped there (a size of 0 × 0 ends every loader), and `refused` says why. GdkPixbuf's loaders may run
// on any thread.
GdkPixbuf* decode(const std::uint8_t* data, std::size_t size, const char* mime, std::string* error,
                  std::optional<std::string>* refused = nullptr) {
  GError* e = nullptr;
  GdkPixbufLoader* loader =
      mime ? gdk_pixbuf_loader_new_with_mime_type(mime, &e) : gdk_pixbuf_loader_new_with_type("png", &e);
  if (!loader) {
    if (error) *error = e ? e->message : "no image loader";
    g_clear_error(&e);
    return nullptr;
  }
  std::optional<std::string> too_large;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gint width, gint height, gpointer out) {
                     auto* refusal = static_cast<std::optional<std::string>*>(out);
                     *refusal = refuse_pixels(static_cast<std::uint64_t>(std::max(width, 0)),
                                              static_cast<std::uint64_t>(std::max(height, 0)));
                     if (*refusal) gdk_pixbuf_loader_set_size(l, 0, 0);
                   }),
                   &too_large);
  GdkPixbuf* result = nullptr;
  if (gdk_pixbuf_loader_write(loader, data, size, &e) && gdk_pixbuf_loader_close(loader, &e)) {
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader); p && !too_large) result = as_rgba(p);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (!result && error) *error = too_large ? *too_large : e ? e->message : "not a PNG image";
  if (refused) *refused = std::move(too_large);
  g_clear_error(&e);
  g_object_unref(loader);
  return result;
}

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

}  // namespace

struct DecodedPixels {
  explicit DecodedPixels(GdkPixbuf* rgba) : pixbuf(rgba) {}
  ~DecodedPixels() { g_object_unref(pixbuf); }
  DecodedPixels(const DecodedPixels&) = delete;
  DecodedPixels& operator=(const DecodedPixels&) = delete;
  GdkPixbuf* pixbuf;  // 8-bit RGBA, owned
};

namespace {

// What the clipboard's owner offers. Some owners (xclip among them) answer a request for any target with
// what they hold, so asking for a text or a mark blindly can move a large image over the display each time:
// the list is asked for first, and only what it names is requested.
using Targets = std::optional<std::vector<GdkAtom>>;  // nothing: the owner did not tell

// On the GTK thread: hands the owner's targets to `then`.
void request_targets(GtkClipboard* cb, std::function<void(Targets)> then) {
  auto* heap = new std::function<void(Targets)>(std::move(then));
  gtk_clipboard_request_targets(
      cb,
      [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
        std::unique_ptr<std::function<void(Targets)>> then(static_cast<std::function<void(Targets)>*>(data));
        if (!atoms || count <= 0) return (*then)(std::nullopt);
        (*then)(std::vector<GdkAtom>(atoms, atoms + count));
      },
      heap);
}

bool offers(const Targets& targets, GdkAtom target) {
  return !targets || std::find(targets->begin(), targets->end(), target) != targets->end();
}

// The image formats asked for, in this order, as GTK's own image request does; the first one offered wins.
constexpr const char* kImageTargets[] = {"image/png", "image/jpeg", "image/gif", "image/bmp"};

struct Served;

// The bytes of an image on the clipboard and their MIME type; or, when this program serves the image
// itself, what it serves.
struct Offered {
  Bytes bytes;
  const char* mime = nullptr;
  std::shared_ptr<const Served> ours;
};

// On the GTK thread: asks for the image in the format kImageTargets[index], else in the next one, and
// hands over the bytes of the first one offered, or nothing. Only the selection transfer happens here;
// the bytes are decoded by the caller, off this thread.
void request_image_bytes(GtkClipboard* cb, Targets targets, std::size_t index,
                         std::function<void(std::optional<Offered>)> done) {
  while (index < std::size(kImageTargets) && !offers(targets, gdk_atom_intern_static_string(kImageTargets[index])))
    ++index;
  if (index == std::size(kImageTargets)) return done(std::nullopt);
  struct Request {
    Targets targets;
    std::size_t index;
    std::function<void(std::optional<Offered>)> done;
  };
  gtk_clipboard_request_contents(
      cb, gdk_atom_intern_static_string(kImageTargets[index]),
      [](GtkClipboard* cb, GtkSelectionData* selection, gpointer data) {
        std::unique_ptr<Request> r(static_cast<Request*>(data));
        const GdkAtom asked = gdk_atom_intern_static_string(kImageTargets[r->index]);
        gint length = 0;
        const guchar* bytes = selection && gtk_selection_data_get_data_type(selection) == asked
                                  ? gtk_selection_data_get_data_with_length(selection, &length)
                                  : nullptr;
        if (!bytes || length <= 0)
          return request_image_bytes(cb, std::move(r->targets), r->index + 1, std::move(r->done));
        r->done(Offered{Bytes(bytes, bytes + length), kImageTargets[r->index], nullptr});
      },
      new Request{std::move(targets), index, std::move(done)});
}

// An image this program put on the clipboard: the PNG it was given, handed out as it is to whoever asks
// for PNG, and the pixels, which GTK converts for the other image formats it offers.
struct Served {
  Bytes png;
  std::shared_ptr<const DecodedPixels> pixels;
  std::string pixel_hash;
};

// The image this program serves on the clipboard now, if any. GTK thread only.
std::shared_ptr<const Served>& serving() {
  static std::shared_ptr<const Served> image;
  return image;
}

// GTK thread. Makes this program the clipboard's owner with the image; false when GTK refused.
bool serve_image(GtkClipboard* cb, const std::shared_ptr<const Served>& served) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_image_targets(list, 0, TRUE);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* owned = new std::shared_ptr<const Served>(served);
  const bool set = gtk_clipboard_set_with_data(
      cb, targets, static_cast<guint>(count),
      [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
        const Served& image = **static_cast<std::shared_ptr<const Served>*>(data);
        GdkAtom target = gtk_selection_data_get_target(selection);
        if (target == gdk_atom_intern_static_string("image/png"))
          gtk_selection_data_set(selection, target, 8, image.png.data(), static_cast<gint>(image.png.size()));
        else gtk_selection_data_set_pixbuf(selection, image.pixels->pixbuf);
      },
      [](GtkClipboard*, gpointer data) {
        // Another owner took the clipboard, or this program wrote something else.
        auto* image = static_cast<std::shared_ptr<const Served>*>(data);
        if (serving() == *image) serving().reset();
        delete image;
      },
      owned);
  gtk_target_table_free(targets, count);
  if (!set) {
    delete owned;  // GTK calls the clear function only for data it took
    return false;
  }
  serving() = served;
  return true;
}

}  // namespace

std::optional<std::string> read_text() {
  auto text = on_gtk<std::optional<std::string>>([](auto done) {
    GtkClipboard* cb = clipboard();
    if (!cb) return done(std::nullopt);
    request_targets(cb, [cb, done = std::move(done)](Targets targets) mutable {
      if (targets && !gtk_targets_include_text(targets->data(), static_cast<gint>(targets->size())))
        return done(std::nullopt);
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
  });
  if (!text || !*text || blank(**text)) return std::nullopt;
  return *text;
}

std::optional<Image> read_image_png() {
  auto offered = on_gtk<std::optional<Offered>>([](auto done) {
    GtkClipboard* cb = clipboard();
    if (!cb) return done(std::nullopt);
    // What this program serves is known already, bytes and pixel hash: it is not moved over the display,
    // decoded and encoded again.
    if (serving()) return done(Offered{{}, "image/png", serving()});
    request_targets(cb, [cb, done = std::move(done)](Targets targets) mutable {
      request_image_bytes(cb, std::move(targets), 0, std::move(done));
    });
  });
  if (!offered || !*offered) return std::nullopt;
  Offered image = std::move(**offered);
  if (image.ours) return Image{image.ours->png, image.ours->pixel_hash, std::nullopt};
  std::optional<std::string> refused;
  Pixbuf pixbuf(decode(image.bytes.data(), image.bytes.size(), image.mime, nullptr, &refused));
  image.bytes = {};  // the offered form is not needed once decoded
  if (refused) return Image{{}, {}, std::move(refused)};
  if (!pixbuf) return std::nullopt;
  return encode(pixbuf.get());
}

std::optional<std::vector<std::filesystem::path>> read_file_list() {
  using Paths = std::vector<std::filesystem::path>;
  auto paths = on_gtk<Paths>([](auto done) {
    GtkClipboard* cb = clipboard();
    if (!cb) return done({});
    request_targets(cb, [cb, done = std::move(done)](Targets targets) mutable {
      if (targets && !gtk_targets_include_uri(targets->data(), static_cast<gint>(targets->size()))) return done({});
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
    request_targets(cb, [cb, done = std::move(done)](Targets targets) mutable {
      const GdkAtom hint = gdk_atom_intern_static_string("x-kde-passwordManagerHint");
      if (!offers(targets, hint)) return done(false);
      auto* heap = new std::function<void(bool)>(std::move(done));
      gtk_clipboard_request_contents(
          cb, hint,
          [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> d(static_cast<std::function<void(bool)>*>(data));
            gint length = 0;
            const guchar* bytes = selection ? gtk_selection_data_get_data_with_length(selection, &length) : nullptr;
            (*d)(bytes && length > 0 && std::string_view(reinterpret_cast<const char*>(bytes), length) == "secret");
          },
          heap);
    });
  });
  return secret.value_or(false);
}

namespace {

// The changes told so far, under `mutex`: their count, the label of the latest, and the labeller.
struct ChangeLog {
  std::mutex mutex;
  Change latest;
  std::function<std::string()> labeller;
};

ChangeLog& change_log() {
  static ChangeLog log;
  return log;
}

// GTK thread, as the desktop tells of a change: the change is labelled, then counted.
void note_change() {
  ChangeLog& log = change_log();
  std::function<std::string()> labeller;
  {
    std::lock_guard lock(log.mutex);
    labeller = log.labeller;
  }
  std::string label = labeller ? labeller() : std::string();
  std::lock_guard lock(log.mutex);
  ++log.latest.count;
  log.latest.label = std::move(label);
}

}  // namespace

void label_changes(std::function<std::string()> labeller) {
  std::lock_guard lock(change_log().mutex);
  change_log().labeller = std::move(labeller);
}

std::optional<Change> changes() {
  enum Watch { kUnknown, kTold, kNotTold };
  static std::atomic<int> watch{kUnknown};
  if (watch.load() == kUnknown) {
    // The signal is connected once, on the GTK thread, to the clipboard object GTK keeps per display.
    auto told = on_gtk<bool>([](auto done) {
      GtkClipboard* cb = clipboard();
      if (!cb) return done(false);
      if (!gdk_display_supports_selection_notification(gdk_display_get_default())) return done(false);
      static bool connected = false;  // GTK thread only
      if (!connected)
        g_signal_connect(cb, "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer) { note_change(); }),
                         nullptr);
      connected = true;
      done(true);
    });
    // A GTK thread that did not answer in time is asked again at the next call.
    if (!told) return std::nullopt;
    watch.store(*told ? kTold : kNotTold);
  }
  if (watch.load() != kTold) return std::nullopt;
  std::lock_guard lock(change_log().mutex);
  return change_log().latest;
}

std::expected<void, std::string> write_text(std::string text, WriteGuard guard) {
  auto result = on_gtk<std::expected<void, std::string>>([text = std::move(text), guard](auto done) {
    GtkClipboard* cb = clipboard();
    if (!cb) return done(std::unexpected(std::string(kNoClipboard)));
    if (guard && !guard()) return done(std::unexpected(std::string(kNotWanted)));
    gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_set_can_store(cb, nullptr, 0);
    done({});
  });
  if (!result) return std::unexpected(std::string("the clipboard did not answer"));
  return *result;
}

std::expected<DecodedPng, std::string> decode_png(const Bytes& png) {
  // Decoded and hashed on the caller's thread, never on the GTK thread.
  std::string error;
  Pixbuf pixbuf(decode(png.data(), png.size(), nullptr, &error));
  if (!pixbuf) return std::unexpected(error);
  auto hash = pixel_hash(pixbuf.get());
  if (!hash) return std::unexpected(std::string("the image could not be hashed"));
  return DecodedPng{std::move(*hash), std::make_shared<const DecodedPixels>(pixbuf.release())};
}

std::expected<void, std::string> write_decoded_png(Bytes png, DecodedPng image, WriteGuard guard) {
  if (!image.pixels) return std::unexpected(std::string("not a decoded image"));
  auto served =
      std::make_shared<const Served>(Served{std::move(png), std::move(image.pixels), std::move(image.pixel_hash)});
  auto result = on_gtk<std::expected<void, std::string>>([served, guard](auto done) {
    GtkClipboard* cb = clipboard();
    if (!cb) return done(std::unexpected(std::string(kNoClipboard)));
    if (guard && !guard()) return done(std::unexpected(std::string(kNotWanted)));
    if (!serve_image(cb, served)) return done(std::unexpected(std::string("the clipboard could not be taken")));
    gtk_clipboard_set_can_store(cb, nullptr, 0);
    done({});
  });
  if (!result) return std::unexpected(std::string("the clipboard did not answer"));
  return *result;
}

std::expected<std::string, std::string> write_image_png(Bytes png) {
  auto decoded = decode_png(png);
  if (!decoded) return std::unexpected(decoded.error());
  std::string hash = decoded->pixel_hash;
  if (auto written = write_decoded_png(std::move(png), std::move(*decoded)); !written)
    return std::unexpected(written.error());
  return hash;
}

std::optional<std::string> png_pixel_hash(const Bytes& png) {
  auto decoded = decode_png(png);
  if (!decoded) return std::nullopt;
  return std::move(decoded->pixel_hash);
}

std::optional<std::string> refuse_pixels(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height <= kMaxPixels / width) return std::nullopt;  // width × height <= kMaxPixels
  return fmt::format("Görsel {}×{} piksel > sınır {} megapiksel", width, height, kMaxPixels / 1'000'000);
}

void store_before_exit() {
  if (GtkClipboard* cb = clipboard()) gtk_clipboard_store(cb);
}

}  // namespace ostrel::clipsync::backend
