// An image is a few bytes that can declare any number of pixels. One that declares more than the bound is
// refused from its header, before a pixel is decoded, whether it comes from the local clipboard or from the
// pool; an ordinary image still goes through both ways.

#include "clipsync/backend.h"
#include "clipsync/send.h"
#include "devices.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace ostrel::clipsync {
namespace {

using namespace testkit;

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

void chunk(std::string& png, const std::string& type, const std::string& data) {
  png += be32(static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  png += be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A valid PNG of width × height black pixels at one bit a pixel: some kilobytes that decode to width × height
// × 4 bytes of RGBA.
std::string black_png(std::uint32_t width, std::uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", be32(width) + be32(height) + std::string("\x01\x00\x00\x00\x00", 5));
  z_stream z{};
  deflateInit(&z, 9);
  std::string row(1 + (width + 7) / 8, '\0');  // filter byte "none", then the row's bits
  std::string idat;
  unsigned char out[1 << 16];
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      idat.append(reinterpret_cast<char*>(out), sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", "");
  return png;
}

// The most memory the process has held at once, in MiB.
std::uint64_t peak_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) / 1024;
  throw std::runtime_error("no VmHWM for " + std::to_string(pid));
}

TEST(ClipImageBound, OneHundredMegapixelsAtMost) {
  const struct {
    std::uint64_t width, height;
    std::optional<std::string> refused;
  } cases[] = {
      {10000, 10000, std::nullopt},
      {1, 100000000, std::nullopt},
      {100000000, 1, std::nullopt},
      {0, 4294967295u, std::nullopt},
      {10001, 10000, "Görsel 10001×10000 piksel > sınır 100 megapiksel"},
      {1, 100000001, "Görsel 1×100000001 piksel > sınır 100 megapiksel"},
      {16000, 16000, "Görsel 16000×16000 piksel > sınır 100 megapiksel"},
      {4294967295u, 4294967295u, "Görsel 4294967295×4294967295 piksel > sınır 100 megapiksel"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(backend::refuse_pixels(c.width, c.height), c.refused) << c.width << "×" << c.height;
}

class ClipboardImageBounds : public ClipboardDevices {
 protected:
  // Puts a PNG into the pool as an image item of another device of ayse's (registered through the service's
  // own routes, as a device of another program would be), bypassing this program's refusal; answers the item.
  Json pool_image(const std::string& png) {
    if (!other_) {
      Json made = Json::parse(
          service_
              .call("POST", "/api/sync/devices",
                    Json{{"name", "Tablet"}, {"platform", "android"}, {"fingerprint", std::string(64, 'e')}}, bearer())
              .body);
      other_ = bearer();
      other_->emplace_back("X-Sync-Device", std::to_string(made["device"]["id"].get<std::int64_t>()));
      other_->emplace_back("X-Sync-Key", made["deviceKey"].get<std::string>());
    }
    const std::string hash = sha(png);
    http::Request put;
    put.method = "PUT";
    put.url = service_.url("/api/sync/blocks/" + hash);
    put.headers = *other_;
    put.headers.emplace_back("Content-Type", "application/octet-stream");
    put.body = png;
    auto stored = http::Client().send(put);
    if (!stored || stored->status != 200) throw std::runtime_error("the block was not stored");
    auto item = service_.call("POST", "/api/sync/clipboard",
                              Json{{"kind", "image"},
                                   {"mime", "image/png"},
                                   {"fileName", "pano.png"},
                                   {"size", png.size()},
                                   {"hash", hash},
                                   {"blocks", {hash}}},
                              *other_);
    if (item.status != 200) throw std::runtime_error("the item was not made: " + item.body);
    return Json::parse(item.body);
  }

  std::optional<http::HeaderList> other_;
};

TEST_F(ClipboardImageBounds, AnImageDeclaringTooManyPixelsIsRefusedUndecodedBothWays) {
  const std::string huge = black_png(16000, 16000);
  ASSERT_LT(huge.size(), 64u * 1024) << "the image itself is small";
  const std::string refused = "Görsel 16000×16000 piksel > sınır 100 megapiksel";

  // Copied here: the watcher does not send it, and sending it by hand says why.
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", Json::array()}}));
  xclip_set(*display_a_, "image/png", write_file("huge.png", huge));
  ticks_pass({a_.get()}, 3);
  EXPECT_EQ(pool().size(), 0u) << pool().dump();
  EXPECT_EQ(a_->run("clip_send_now")["error"], refused);
  EXPECT_LT(peak_mib(a_->pid()), 300u) << "the image was decoded";

  // From the pool: the copy fails with the same text and leaves the clipboard as it was.
  b_->value("clip_set_settings", kinds_on({{"autoSend", false}, {"autoReceiveFrom", Json::array()}}));
  xclip_set(*display_b_, "UTF8_STRING", write_file("b.txt", "B'nin metni"));
  Json item = pool_image(huge);
  Json copied = b_->run("clip_copy", {{"item", item}});
  EXPECT_EQ(copied["ok"], false);
  EXPECT_EQ(copied["error"], refused);
  EXPECT_EQ(xclip_get(*display_b_), "B'nin metni");
  EXPECT_LT(peak_mib(b_->pid()), 300u) << "the image was decoded";

  // An ordinary image goes through both ways.
  const std::string small = black_png(640, 480);
  Json ordinary = pool_image(small);
  EXPECT_EQ(b_->run("clip_copy", {{"item", ordinary}})["ok"], true);
  EXPECT_NE(xclip_get(*display_b_, "TARGETS").find("image/png"), std::string::npos);
  xclip_set(*display_a_, "image/png", write_file("small.png", small));
  Json sent = pool_of(3);
  ASSERT_EQ(sent.size(), 3u) << sent.dump();
  EXPECT_EQ(sent[0]["deviceId"], id_a_);
  EXPECT_EQ(sent[0]["kind"], "image");
}

}  // namespace
}  // namespace ostrel::clipsync
