// Two devices, each a command runner on an X display of its own, exchanging clipboard content through
// the stand-in's pool; the displays' clipboards are read and set from outside with xclip, and by this
// test itself through GTK where xclip cannot offer what a password manager offers.

#include "clipsync/backend.h"
#include "clipsync/png_writer.h"
#include "decoded_png.h"
#include "devices.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace ostrel::clipsync {
namespace {

using namespace testkit;

TEST_F(ClipboardDevices, TextTravelsOnceAndIsNotSentBack) {
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", Json::array()}}));
  b_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", {id_a_}}}));

  xclip_set(*display_a_, "UTF8_STRING", write_file("t1", "merhaba dünya"));
  Json items = pool_of(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["deviceId"], id_a_);
  EXPECT_EQ(items[0]["kind"], "text");
  EXPECT_EQ(items[0]["text"], "merhaba dünya");

  // The hub's push reaches the other device; it takes items of the devices it chose.
  EXPECT_EQ(b_->value("clip_received", {{"item", items[0]}}), true);
  EXPECT_EQ(xclip_get(*display_b_), "merhaba dünya");
  // Neither device sends it again: B wrote it from the pool, A sent it already.
  ticks_pass({a_.get(), b_.get()}, 2);
  EXPECT_EQ(pool().size(), 1u) << pool().dump();

  // Its own items, file items and items of devices not chosen are not taken.
  Json own = items[0];
  own["deviceId"] = id_b_;
  EXPECT_EQ(b_->value("clip_received", {{"item", own}}), false);
  Json file = items[0];
  file["kind"] = "file";
  EXPECT_EQ(b_->value("clip_received", {{"item", file}}), false);
  EXPECT_EQ(a_->value("clip_received", {{"item", items[0]}}), false) << "A chose no device";

  // A, then B, then A again are three sends; the same text twice in a row is one.
  xclip_set(*display_a_, "UTF8_STRING", write_file("t2", "ikinci"));
  ASSERT_EQ(pool_of(2).size(), 2u);
  xclip_set(*display_a_, "UTF8_STRING", write_file("t3", "merhaba dünya"));
  Json three = pool_of(3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0]["text"], "merhaba dünya");
  xclip_set(*display_a_, "UTF8_STRING", write_file("t4", "merhaba dünya"));
  ticks_pass({a_.get()});
  EXPECT_EQ(pool().size(), 3u);
}

TEST_F(ClipboardDevices, ReceivesInOrderAndLongTextsAreFetchedWhole) {
  b_->value("clip_set_settings", kinds_on({{"autoSend", false}, {"autoReceiveFrom", {id_a_}}}));
  a_->value("clip_set_settings", kinds_on({{"autoSend", false}, {"autoReceiveFrom", Json::array()}}));
  xclip_set(*display_a_, "UTF8_STRING", write_file("one", "birinci"));
  Json first = a_->value("clip_send_now");
  std::string long_text(5000, 'u');
  xclip_set(*display_a_, "UTF8_STRING", write_file("two", long_text));
  Json second = a_->value("clip_send_now");
  ASSERT_GT(second["id"].get<std::int64_t>(), first["id"].get<std::int64_t>());

  // The pushed form of the long text is cut; the receiving side fetches the whole item.
  Json pushed = pool()[0];
  ASSERT_EQ(pushed["textTruncated"], true);
  EXPECT_EQ(b_->value("clip_received", {{"item", pushed}}), true);
  EXPECT_EQ(xclip_get(*display_b_), long_text);
  // An older push arriving late does not put older content back.
  EXPECT_EQ(b_->value("clip_received", {{"item", first}}), false);
  EXPECT_EQ(xclip_get(*display_b_), long_text);
  // The user's own choice of an older item still copies it.
  b_->value("clip_copy", {{"item", first}});
  EXPECT_EQ(xclip_get(*display_b_), "birinci");

  // A fetch that fails leaves the clipboard as it was.
  Json missing = pushed;
  missing["id"] = 999999;
  Json failed = b_->run("clip_copy", {{"item", missing}});
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"], "Pano öğesi bulunamadı");
  EXPECT_EQ(xclip_get(*display_b_), "birinci");
  Json file = pushed;
  file["kind"] = "file";
  EXPECT_EQ(b_->run("clip_copy", {{"item", file}})["error"], "Dosya öğeleri panoya kopyalanamaz; indir");
}

TEST_F(ClipboardDevices, ImagesFromAnotherEncoderAreKnownByTheirPixels) {
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", Json::array()}}));
  b_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", {id_a_}}}));
  // An image made by another encoder than ours (ImageMagick, high compression).
  auto png = root_ / "rot.png";
  ASSERT_EQ(
      std::system(("convert -size 12x7 xc:'#c03020' -define png:compression-level=9 '" + png.string() + "'").c_str()),
      0);
  xclip_set(*display_a_, "image/png", png);
  Json items = pool_of(1);
  ASSERT_EQ(items.size(), 1u) << "the image is sent on the next even tick";
  EXPECT_EQ(items[0]["kind"], "image");
  EXPECT_EQ(items[0]["fileName"], "pano.png");
  EXPECT_EQ(items[0]["mime"], "image/png");

  EXPECT_EQ(b_->value("clip_received", {{"item", items[0]}}), true);
  // Re-encode what B now shows with yet another setting and put that on B's clipboard: the same pixels.
  auto shown = root_ / "shown.png";
  ASSERT_EQ(std::system(
                (display_b_->env() + "timeout 5 xclip -selection clipboard -t image/png -o > '" + shown.string() + "'")
                    .c_str()),
            0);
  auto again = root_ / "again.png";
  ASSERT_EQ(std::system(
                ("convert '" + shown.string() + "' -define png:compression-level=1 '" + again.string() + "'").c_str()),
            0);
  xclip_set(*display_b_, "image/png", again);
  ticks_pass({b_.get()}, 2);
  EXPECT_EQ(pool().size(), 1u) << "B would have sent the received image back";
}

// An image answer is held in memory, so it has a bound (256 MiB); one past it fails that copy with the
// client's text, leaves the clipboard as it was, and the device goes on: the same item copies once the service
// answers it properly, and a text still travels.
TEST_F(ClipboardDevices, AnImageAnswerPastItsBoundFailsThatCopyAndNothingElse) {
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", Json::array()}}));
  auto png = root_ / "mavi.png";
  ASSERT_EQ(std::system(("convert -size 9x5 xc:'#2040c0' '" + png.string() + "'").c_str()), 0);
  xclip_set(*display_a_, "image/png", png);
  Json items = pool_of(1);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0]["kind"], "image");
  xclip_set(*display_b_, "UTF8_STRING", write_file("b.txt", "B'nin metni"));

  constexpr std::int64_t kBound = std::int64_t{256} << 20;
  const std::string download =
      "/api/sync/clipboard/" + std::to_string(items[0]["id"].get<std::int64_t>()) + "/download";
  service_.fault(
      {{"path", download}, {"status", 200}, {"generate", {{"kind", "huge"}, {"size", kBound + 1}}}, {"times", 1}});
  Json failed = b_->run("clip_copy", {{"item", items[0]}});
  EXPECT_EQ(failed["ok"], false);
  // The HTTP client's text for a body it stopped reading (the user's texts of the client carry no detail).
  EXPECT_EQ(failed["error"], "request or response body error");
  EXPECT_EQ(xclip_get(*display_b_), "B'nin metni") << "the clipboard is left as it was";

  // The same item, answered properly now, reaches the clipboard; a text sent after it still travels.
  EXPECT_EQ(b_->run("clip_copy", {{"item", items[0]}})["ok"], true);
  std::string targets = xclip_get(*display_b_, "TARGETS");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  xclip_set(*display_a_, "UTF8_STRING", write_file("a.txt", "sonra gelen"));
  Json after = pool_of(2);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["kind"], "text");
  EXPECT_EQ(b_->run("clip_copy", {{"item", after[0]}})["ok"], true);
  EXPECT_EQ(xclip_get(*display_b_), "sonra gelen");
}

// GTK in this process on a device's display, closed again before that display's server ends (an X
// connection that breaks under GTK ends the process).
class GtkOn {
 public:
  explicit GtkOn(const Display& d) {
    ::setenv("DISPLAY", d.name().c_str(), 1);
    ::setenv("XAUTHORITY", d.auth().c_str(), 1);
    static bool initialised = [] {
      if (!gtk_init_check(nullptr, nullptr)) return false;
      gdk_display_close(gdk_display_get_default());  // the first display is opened again below, owned here
      return true;
    }();
    if (!initialised) throw std::runtime_error("GTK cannot open " + d.name());
    display_ = gdk_display_open(d.name().c_str());
    if (!display_) throw std::runtime_error("GTK cannot open " + d.name());
  }
  ~GtkOn() {
    while (g_main_context_iteration(nullptr, FALSE)) {}
    gdk_display_close(display_);
  }
  GtkOn(const GtkOn&) = delete;
  GtkOn& operator=(const GtkOn&) = delete;
  GdkDisplay* display() const { return display_; }

 private:
  GdkDisplay* display_ = nullptr;
};

// Serves the clipboard's requests to this process until `done` holds or the time is up; answers whether it held.
template <class Done>
bool serve_until(Done done, std::chrono::milliseconds within) {
  return testing::wait_until(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        return done();
      },
      within, 5ms);
}

// Serves the clipboard's requests until the watcher of `d` has run `whole` ticks after this call (see
// ticks_pass). The device is asked on a thread of its own, as its watcher reads from this process meanwhile.
void serve_while_ticks_pass(ClipDevice& d, std::uint64_t whole) {
  std::atomic<bool> passed{false};
  std::thread counter([&] {
    const std::uint64_t from = d.ticks();
    passed = testing::wait_until([&] { return d.ticks() >= from + whole + 1; }, 30s, 50ms);
  });
  serve_until([&] { return passed.load(); }, 35s);
  counter.join();
  ASSERT_TRUE(passed.load()) << "waited for " << whole << " whole ticks of the clipboard watcher";
}

// Offers a text on a display's clipboard as a password manager does: with the hint.
class SecretOwner {
 public:
  SecretOwner(GdkDisplay* display, bool secret) : secret_(secret) {
    GtkTargetEntry targets[] = {{const_cast<char*>("UTF8_STRING"), 0, 0},
                                {const_cast<char*>("x-kde-passwordManagerHint"), 0, 1}};
    clipboard_ = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_set_with_data(clipboard_, targets, 2, &SecretOwner::get, nullptr, this))
      throw std::runtime_error("could not own the clipboard");
  }
  ~SecretOwner() {
    gtk_clipboard_clear(clipboard_);
    serve_until([] { return false; }, 100ms);  // answers the requests still under way
  }

 private:
  static void get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer self) {
    auto* owner = static_cast<SecretOwner*>(self);
    if (info == 0) {
      gtk_selection_data_set_text(data, owner->secret_ ? "hunter2-parola" : "açık metin", -1);
    } else {
      const char* hint = owner->secret_ ? "secret" : "public";
      gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(hint),
                             static_cast<gint>(std::strlen(hint)));
    }
  }
  GtkClipboard* clipboard_ = nullptr;
  bool secret_;
};

TEST_F(ClipboardDevices, WhatAPasswordManagerMarksSecretIsNotSentOnItsOwn) {
  // This process owns the clipboard of A's display itself, as a password manager would.
  GtkOn gtk(*display_a_);
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", Json::array()}}));
  {
    SecretOwner owner(gtk.display(), /*secret=*/true);
    serve_while_ticks_pass(*a_, 3);
  }
  EXPECT_EQ(pool().size(), 0u) << pool().dump();
  {
    // Marked as not secret, the same kind of offer is sent.
    SecretOwner owner(gtk.display(), /*secret=*/false);
    EXPECT_TRUE(serve_until([&] { return pool().size() == 1; }, 10s)) << "the text marked public is sent";
  }
  Json items = pool_of(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["text"], "açık metin");
}

// Offers PNG bytes on this process's display's clipboard and counts how often another program reads them.
class ImageOwner {
 public:
  ImageOwner(GdkDisplay* display, std::string png) : png_(std::move(png)) {
    GtkTargetEntry targets[] = {{const_cast<char*>("image/png"), 0, 0}};
    clipboard_ = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_set_with_data(clipboard_, targets, 1, &ImageOwner::get, nullptr, this))
      throw std::runtime_error("could not own the clipboard");
  }
  ~ImageOwner() {
    gtk_clipboard_clear(clipboard_);
    serve_until([] { return false; }, 100ms);  // answers the requests still under way
  }
  int reads() const { return reads_; }

 private:
  static void get(GtkClipboard*, GtkSelectionData* data, guint, gpointer self) {
    auto* owner = static_cast<ImageOwner*>(self);
    ++owner->reads_;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(owner->png_.data()), static_cast<gint>(owner->png_.size()));
  }
  GtkClipboard* clipboard_ = nullptr;
  std::string png_;
  int reads_ = 0;
};

std::string png_of(const std::filesystem::path& folder, const std::string& colour) {
  auto file = folder / (colour.substr(1) + ".png");
  if (std::system(("convert -size 300x200 xc:'" + colour + "' '" + file.string() + "'").c_str()) != 0)
    throw std::runtime_error("convert failed");
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The CPU time the calling thread has used so far.
std::chrono::microseconds thread_cpu() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_nsec / 1000);
}

// An RGBA image of noise, which does not compress: its encoding is the costly part of a read.
GdkPixbuf* noise_image(int width, int height, unsigned seed) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  std::mt19937 random(seed);
  guchar* pixels = gdk_pixbuf_get_pixels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 4; ++x)
      pixels[static_cast<std::size_t>(y) * stride + x] = static_cast<guchar>(random());
  return image;
}

// A display of its own with GTK of this process on it, for the clipboard operations themselves.
class ClipboardBackend : public ::testing::Test {
 protected:
  ClipboardBackend()
      : root_(std::filesystem::temp_directory_path() /
              ("clip-backend-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        display_((std::filesystem::remove_all(root_), root_ / "displays")),
        gtk_(display_) {}
  ~ClipboardBackend() override { std::filesystem::remove_all(root_); }

  // Writes a noise image as a PNG file of a fast, plain encoder (another than this program's).
  std::filesystem::path noise_png(int width, int height, unsigned seed) {
    GdkPixbuf* source = noise_image(width, height, seed);
    auto file = root_ / ("noise" + std::to_string(seed) + ".png");
    const bool saved = gdk_pixbuf_save(source, file.c_str(), "png", nullptr, "compression", "1", nullptr);
    g_object_unref(source);
    if (!saved) throw std::runtime_error("could not write " + file.string());
    return file;
  }

  std::filesystem::path root_;
  Display display_;
  GtkOn gtk_;
};

// A large image read from the clipboard is decoded and encoded on the thread that asked, so the GTK thread,
// which only takes the bytes from the selection, goes on serving the window meanwhile; and what comes out is
// a PNG of the same pixels.
TEST_F(ClipboardBackend, ALargeImageIsEncodedOffTheGtkThreadAndArrivesIntact) {
  const auto file = noise_png(1200, 1000, 7);
  std::ifstream in(file, std::ios::binary);
  const std::string source_png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  xclip_set(display_, "image/png", file);

  // This thread is the GTK thread: it serves the read and measures what that costs it.
  std::optional<backend::Image> image;
  std::chrono::microseconds reader_cpu{};
  std::atomic<bool> done{false};
  const auto gtk_cpu_before = thread_cpu();
  std::thread reader([&] {
    const auto before = thread_cpu();
    image = backend::read_image_png();
    reader_cpu = thread_cpu() - before;
    done = true;
  });
  const bool finished = serve_until([&] { return done.load(); }, 60s);
  const auto gtk_cpu = thread_cpu() - gtk_cpu_before;
  reader.join();
  ASSERT_TRUE(finished);
  ASSERT_TRUE(image) << "no image was read";

  const std::string png(image->png.begin(), image->png.end());
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(testing::decoded_rows(png), testing::decoded_rows(source_png)) << "the pixels changed on the way";
  const auto again = backend::png_pixel_hash(image->png);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, image->pixel_hash);
  EXPECT_EQ(backend::png_pixel_hash({source_png.begin(), source_png.end()}), image->pixel_hash);
  // The decode and the encode ran on the reader: it spent more than the GTK thread, which moved the bytes.
  ::testing::Test::RecordProperty("reader_cpu_us", std::to_string(reader_cpu.count()));
  ::testing::Test::RecordProperty("gtk_cpu_us", std::to_string(gtk_cpu.count()));
  EXPECT_GT(reader_cpu, gtk_cpu) << "reader " << reader_cpu.count() << " µs, GTK thread " << gtk_cpu.count() << " µs";
}

// Runs `work` on a thread of its own while this thread serves the clipboard (GTK's thread in this process).
template <class Work>
void served_while(Work work) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  const bool finished = serve_until([&] { return done.load(); }, 60s);
  worker.join();
  ASSERT_TRUE(finished);
}

// A written image is served to other programs as the very PNG that was written, so neither this program's
// own watcher nor a paste elsewhere has GTK encode it again on its thread; the other image formats are
// still offered.
TEST_F(ClipboardBackend, AWrittenImageIsServedAsTheSamePngAndInOtherFormats) {
  GdkPixbuf* source = noise_image(320, 240, 11);
  auto made = png::encode_rgba(320, 240, static_cast<std::size_t>(gdk_pixbuf_get_rowstride(source)),
                               gdk_pixbuf_read_pixels(source));
  g_object_unref(source);
  ASSERT_TRUE(made);
  const std::string written_png(made->bytes.begin(), made->bytes.end());

  std::expected<std::string, std::string> written = std::unexpected(std::string("not run"));
  served_while([&] { written = backend::write_image_png(made->bytes); });
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, made->pixel_hash);

  std::string pasted, targets;
  served_while([&] {
    pasted = xclip_get(display_, "image/png");
    targets = xclip_get(display_, "TARGETS");
  });
  EXPECT_TRUE(pasted == written_png) << "another program got " << pasted.size() << " bytes, not the "
                                     << written_png.size() << " written";
  EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
  std::optional<backend::Image> read;
  served_while([&] { read = backend::read_image_png(); });
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->png == made->bytes) << "read back otherwise than written";
  EXPECT_EQ(read->pixel_hash, made->pixel_hash);
}

// The pid of the xclip that serves the clipboard of a display, or 0.
pid_t xclip_serving(const Display& d) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm;
    std::getline(std::ifstream(entry.path() / "comm"), comm);
    if (comm != "xclip") continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    const std::string env{std::istreambuf_iterator<char>(environ), std::istreambuf_iterator<char>()};
    if (env.find(std::string("DISPLAY=") + d.name() + '\0') != std::string::npos) return std::stoi(name);
  }
  return 0;
}

// How many bytes a process has written so far (to its X connection, for an xclip).
std::uint64_t bytes_written(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(io, line);)
    if (line.starts_with("wchar:")) return std::stoull(line.substr(6));
  throw std::runtime_error("no I/O counts for " + std::to_string(pid));
}

// xclip answers a request for any target with what it holds. A look for a text, for files or for a password
// manager's mark asks first what the clipboard offers, so a large image on it is not sent over for each of them;
// the image itself is taken once.
TEST_F(ClipboardBackend, AnOwnerThatAnswersEveryTargetIsAskedForWhatItOffers) {
  const auto file = noise_png(500, 400, 5);
  const auto image_size = std::filesystem::file_size(file);
  xclip_set(display_, "image/png", file);
  const pid_t owner = xclip_serving(display_);
  ASSERT_NE(owner, 0) << "no xclip serves " << display_.name();

  const std::uint64_t before = bytes_written(owner);
  std::optional<std::string> text;
  std::optional<std::vector<std::filesystem::path>> files;
  bool secret = true;
  served_while([&] {
    text = backend::read_text();
    files = backend::read_file_list();
    secret = backend::content_is_secret();
  });
  EXPECT_FALSE(text);
  EXPECT_FALSE(files);
  EXPECT_FALSE(secret);
  EXPECT_LT(bytes_written(owner) - before, image_size) << "the image was sent for a text, files or a mark";

  std::optional<backend::Image> image;
  const std::uint64_t before_image = bytes_written(owner);
  served_while([&] { image = backend::read_image_png(); });
  ASSERT_TRUE(image);
  const std::uint64_t sent = bytes_written(owner) - before_image;
  EXPECT_GE(sent, image_size);
  EXPECT_LT(sent, 2 * image_size) << "the image was sent more than once";
}

TEST_F(ClipboardDevices, AnImageLeftOnTheClipboardIsReadOnceAndANewCopyStillLeaves) {
  GtkOn gtk(*display_a_);
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", Json::array()}}));
  {
    ImageOwner owner(gtk.display(), png_of(root_, "#2060c0"));
    ASSERT_TRUE(serve_until([&] { return pool().size() == 1; }, 10s)) << "the image is sent";
    const int first = owner.reads();
    EXPECT_GE(first, 1);
    // Five ticks with the same image on the clipboard, two or three of them even: none reads it again.
    serve_while_ticks_pass(*a_, 5);
    EXPECT_EQ(owner.reads(), first) << "the unchanged image was read again";
  }
  {
    // A new copy is noticed and sent within the two-second tick.
    ImageOwner owner(gtk.display(), png_of(root_, "#c06020"));
    ASSERT_TRUE(serve_until([&] { return pool().size() == 2; }, 10s)) << "the second image is sent";
    EXPECT_GE(owner.reads(), 1);
  }
}

// How often the threads of a process named `name` have been put to sleep and woken since they started.
std::uint64_t wakeups_of(pid_t pid, const std::string& name) {
  std::uint64_t total = 0;
  bool found = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    found = true;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stoull(line.substr(line.find(':') + 1));
  }
  if (!found) throw std::runtime_error("no thread named " + name);
  return total;
}

TEST_F(ClipboardDevices, NothingWakesForAutoSendWhileItIsOff) {
  a_->value("clip_set_settings", kinds_on({{"autoSend", false}, {"autoReceiveFrom", Json::array()}}));
  // B's watcher ticks all along; its ticks measure the time in which A's would have ticked.
  b_->value("clip_set_settings", {{"autoSend", true}, {"autoReceiveFrom", Json::array()}});
  xclip_set(*display_a_, "UTF8_STRING", write_file("off", "kapalıyken kopyalandı"));
  const std::uint64_t before = wakeups_of(a_->pid(), "clip-watcher");
  const std::uint64_t ticks_before = a_->ticks();
  // Three ticks' time with auto-send off: the watcher sleeps through them.
  ticks_pass({b_.get()}, 3);
  EXPECT_EQ(wakeups_of(a_->pid(), "clip-watcher"), before);
  EXPECT_EQ(a_->ticks(), ticks_before);
  EXPECT_EQ(pool().size(), 0u);
  // Switched on, it wakes and sends what was copied while it was off.
  a_->value("clip_set_settings", {{"autoSend", true}, {"autoReceiveFrom", Json::array()}});
  Json items = pool_of(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["text"], "kapalıyken kopyalandı");
}

TEST_F(ClipboardDevices, SendNowFollowsTheSettingsAndFilesGoThroughTheBlockStore) {
  a_->value("clip_set_settings", {{"autoSend", false},
                                  {"autoReceiveFrom", Json::array()},
                                  {"maxMb", 1},
                                  {"sendText", false},
                                  {"sendImage", true},
                                  {"sendFile", true}});
  xclip_set(*display_a_, "UTF8_STRING", write_file("x", "kapalı"));
  EXPECT_EQ(a_->run("clip_send_now")["error"], "Metin gönderimi kapalı (Pano ayarları)");

  // Files: the first is sent through the block store, the second is over the 1 MB limit.
  auto small = write_file("rapor.pdf", std::string(3000, 'r'));
  auto large = write_file("buyuk.bin", std::string(1048577, 'b'));
  auto uris = write_file("uris", "file://" + small.string() + "\nfile://" + large.string() + "\n");
  xclip_set(*display_a_, "text/uri-list", uris);
  service_.forget_requests();
  Json answer = a_->run("clip_send_now");
  EXPECT_EQ(answer["error"], "buyuk.bin 1.0 MB > sınır 1 MB");
  std::vector<std::string> paths;
  for (auto& r : service_.requests())
    paths.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
  Json items = pool();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["fileName"], "rapor.pdf");
  EXPECT_EQ(items[0]["mime"], "application/pdf");
  EXPECT_EQ(items[0]["size"], 3000);
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], "POST /api/sync/blocks/check");
  EXPECT_TRUE(paths[1].starts_with("PUT /api/sync/blocks/"));
  EXPECT_EQ(paths[2], "POST /api/sync/clipboard");

  // The same file again: its block is there, so only the check and the item.
  xclip_set(*display_a_, "text/uri-list", write_file("uris2", "file://" + small.string() + "\n"));
  service_.forget_requests();
  Json again = a_->value("clip_send_now");
  EXPECT_EQ(again["fileName"], "rapor.pdf");
  EXPECT_EQ(service_.requests().size(), 2u);

  // Settings: sorted ids without repeats, the limit clamped, unnamed switches kept.
  Json stored = a_->value("clip_set_settings", {{"autoSend", true}, {"autoReceiveFrom", {5, 3, 5, 1}}, {"maxMb", 0}});
  EXPECT_EQ(
      stored.dump(),
      R"({"autoSend":true,"autoReceiveFrom":[1,3,5],"maxMb":1,"sendText":false,"sendImage":true,"sendFile":true})");
  Json file = Json::parse(std::ifstream(a_->config_file()));
  EXPECT_EQ(file["clipAutoReceive"], true);
  EXPECT_EQ(file["clipMaxMb"], 1);
  EXPECT_EQ(a_->value("clip_set_settings",
                      {{"autoSend", true}, {"autoReceiveFrom", Json::array()}, {"maxMb", 4294967295u}})["maxMb"],
            50);
  EXPECT_EQ(Json::parse(std::ifstream(a_->config_file()))["clipAutoReceive"], false);
}

}  // namespace
}  // namespace ostrel::clipsync
