// The body of a raw-bytes call is handed to the command whole or not at all.

#include "shell/raw_body.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

namespace ostrel::shell {
namespace {

// i * 31 alone repeats every 256 bytes; adding i / 251 breaks that, so byte 256 is 1 where byte 0
// is 0. A block delivered twice in place of the next one then shows up in the comparison.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
  return b;
}

// g_bytes_new copies the data and the stream holds its own reference to the copy, so the argument
// may die before the stream. The caller owns the result.
GInputStream* memory_stream(const Bytes& b) {
  g_autoptr(GBytes) bytes = g_bytes_new(b.data(), b.size());
  return g_memory_input_stream_new_from_bytes(bytes);
}

// gzip of the bytes, cut short: reading it through a decompressor yields a good part of the bytes and
// then fails, as a body whose transfer breaks off does.
GInputStream* breaking_stream(const Bytes& b) {
  g_autoptr(GZlibCompressor) compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 1);
  Bytes packed(b.size() + 1024);
  gsize read = 0, written = 0;
  EXPECT_EQ(g_converter_convert(G_CONVERTER(compressor), b.data(), b.size(), packed.data(), packed.size(),
                                G_CONVERTER_INPUT_AT_END, &read, &written, nullptr),
            G_CONVERTER_FINISHED);
  // The first half of the gzip data lacks the end of the compressed stream and its trailer, so the
  // decompressor runs out of input midway and reports an error instead of a normal end.
  packed.resize(written / 2);
  g_autoptr(GInputStream) raw = memory_stream(packed);
  g_autoptr(GZlibDecompressor) decompressor = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
  return g_converter_input_stream_new(raw, G_CONVERTER(decompressor));
}

TEST(RawBody, AWholeBodyArrivesWithOrWithoutItsAnnouncedLength) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{3 << 20}}) {
    Bytes body = pattern(size);
    // -1 stands for a body without an announced length; the other value equals the size. Size 0
    // covers a stream that ends at once.
    for (goffset announced : {goffset{-1}, static_cast<goffset>(size)}) {
      g_autoptr(GInputStream) stream = memory_stream(body);
      auto read = read_raw_body(stream, announced);
      ASSERT_TRUE(read) << size << ": " << read.error();
      EXPECT_EQ(*read, body) << size;
    }
  }
  // No stream at all counts as an empty body as long as zero bytes were announced.
  auto none = read_raw_body(nullptr, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(RawBody, AReadThatFailsIsAnErrorNotAShorterPayload) {
  // With -1 no length comparison can catch the loss, so the failed read itself has to be reported.
  Bytes body = pattern(4 << 20);
  g_autoptr(GInputStream) stream = breaking_stream(body);
  auto read = read_raw_body(stream, -1);
  ASSERT_FALSE(read) << "a broken body was handed on as " << read->size() << " bytes";
  EXPECT_THAT(read.error(), ::testing::StartsWith("the call's body could not be read after "));
}

TEST(RawBody, ABodyShorterOrLongerThanAnnouncedIsAnError) {
  Bytes body = pattern(1000);
  for (goffset announced : {goffset{1001}, goffset{999}}) {
    g_autoptr(GInputStream) stream = memory_stream(body);
    auto read = read_raw_body(stream, announced);
    ASSERT_FALSE(read) << announced;
    EXPECT_EQ(read.error(), "the call's body has 1000 bytes, " + std::to_string(announced) + " were announced");
  }
  auto missing = read_raw_body(nullptr, 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the call's body is missing (10 bytes announced)");
}

}  // namespace
}  // namespace ostrel::shell
