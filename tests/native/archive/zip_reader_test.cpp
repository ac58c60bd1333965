/*
 * Opens ZIP files with ZipReader and reads their entries to the end, without unpacking anything to
 * disk. Archives come from Python, from the 7z and zstd programs or from zip_raw, and the decoded
 * bytes are compared with the files the fixture wrote. Failures are split by the moment they
 * appear: a file without a usable directory fails in open, a bad entry fails when it is opened or
 * read. The last test needs no archive and checks how a file mode is worked out from an entry's
 * attributes.
 */
#include "archive/zip_reader.h"
#include "archive_fixture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <fstream>

namespace ostrel::archive {
namespace {

using namespace testing;

// Failures from open_entry and from a later read come back in the same form, so callers can
// compare the text without knowing which step failed. Content read before a failure is dropped.
std::expected<std::string, std::string> read_entry(const ZipReader& reader, std::size_t index) {
  auto stream = reader.open_entry(index);
  if (!stream) return std::unexpected(stream.error());
  std::string out;
  std::array<std::uint8_t, 7777> block{};  // an odd size, so that reads end mid-block
  for (;;) {
    auto n = (*stream)->read(block);
    if (!n) return std::unexpected(n.error());
    // A read of 0 bytes is the end of the entry; a shorter block than asked for is not, and the
    // loop goes on.
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(block.data()), *n);
  }
}

class ZipMethods : public ::testing::Test {
 protected:
  // Runs before each test in a folder of its own. Both files are far larger than the block in
  // read_entry, so a decoder has to keep its state across many reads: 300,000 bytes take at least
  // 39 blocks of 7777.
  void SetUp() override {
    write_text(dir / "plain.txt", patterned_bytes(300'000));
    write_text(dir / "noise.bin", random_bytes(70'000, 3));
  }
  TempDir dir;
};

TEST_F(ZipMethods, DecodeEveryMethodThatPythonAndZstdWrite) {
  // zip_raw takes the method number, the bytes as stored and the plain content, so zstd and xz
  // data are compressed first and then wrapped. In zstd2 the first frame ends after 1000 bytes,
  // and a decoder that stops at the end of a frame would return just those.
  python(dir.path(), R"py(
plain = open('plain.txt','rb').read(); noise = open('noise.bin','rb').read()
for name, method in [('stored', zipfile.ZIP_STORED), ('deflate', zipfile.ZIP_DEFLATED),
                     ('bzip2', zipfile.ZIP_BZIP2), ('lzma', zipfile.ZIP_LZMA)]:
    with zipfile.ZipFile(name + '.zip', 'w', method) as z:
        z.writestr('plain.txt', plain); z.writestr('noise.bin', noise); z.writestr('empty', b'')
        z.writestr('dir/', b'')
def zstd(data):
    return subprocess.run(['zstd', '-q', '-c', '-19'], input=data, capture_output=True, check=True).stdout
def xz(data):
    return lzma.compress(data, format=lzma.FORMAT_XZ)
zip_raw('zstd.zip', [('plain.txt', 93, zstd(plain), plain, {}), ('noise.bin', 93, zstd(noise), noise, {}),
                     ('empty', 93, zstd(b''), b'', {})])
zip_raw('xz.zip', [('plain.txt', 95, xz(plain), plain, {}), ('noise.bin', 95, xz(noise), noise, {}),
                   ('empty', 95, xz(b''), b'', {})])
# two zstd frames in one entry are one stream of content
zip_raw('zstd2.zip', [('plain.txt', 93, zstd(plain[:1000]) + zstd(plain[1000:]), plain, {})])
)py");
  const std::string plain = read_text(dir / "plain.txt"), noise = read_text(dir / "noise.bin");
  for (const char* archive : {"stored", "deflate", "bzip2", "lzma", "zstd", "xz", "zstd2"}) {
    SCOPED_TRACE(archive);
    auto reader = ZipReader::open(dir / (std::string(archive) + ".zip"));
    ASSERT_TRUE(reader) << reader.error();
    for (std::size_t i = 0; i < reader->entries().size(); ++i) {
      const auto& e = reader->entries()[i];
      auto content = read_entry(*reader, i);
      ASSERT_TRUE(content) << e.name << ": " << content.error();
      // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of thousands of
      // bytes. The empty file and the folder entry fall through to the last branch and must decode
      // to nothing.
      if (e.name == "plain.txt") EXPECT_TRUE(*content == plain);
      else if (e.name == "noise.bin") EXPECT_TRUE(*content == noise);
      else EXPECT_EQ(*content, "") << e.name;
    }
  }
}

TEST_F(ZipMethods, DecodeDeflate64BZip2AndLzmaFromSevenZip) {
  ASSERT_TRUE(have_program("7z")) << "7z is missing: scripts/setup installs p7zip-full";
  // A long text with repeats further back than 32 KiB, which only Deflate64's window reaches.
  std::string far = random_bytes(40'000, 9);
  // The copies of far start at 0, 70,000 and 110,000. The third lies 40,000 bytes behind the
  // second: more than Deflate's 32,768, within Deflate64's 65,536.
  write_text(dir / "far.bin", far + random_bytes(30'000, 10) + far + far);
  for (const char* method : {"Deflate64", "BZip2", "LZMA", "Deflate"}) {
    SCOPED_TRACE(method);
    std::string zip = (dir / (std::string(method) + ".zip")).string();
    ASSERT_EQ(run("cd '" + dir.path().string() + "' && 7z a -bd -tzip -mm=" + method + " '" + zip +
                  "' plain.txt noise.bin far.bin >/dev/null"),
              0);
    auto reader = ZipReader::open(zip);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(reader->entries().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& e = reader->entries()[i];
      auto content = read_entry(*reader, i);
      ASSERT_TRUE(content) << e.name << ": " << content.error();
      EXPECT_TRUE(*content == read_text(dir / e.name)) << e.name;
    }
    // Makes sure that 7z really used method 9, Deflate64; otherwise this round could pass without
    // testing that decoder.
    if (std::string(method) == "Deflate64") EXPECT_EQ(reader->entries()[0].method, 9);
  }
}

TEST_F(ZipMethods, ReportBrokenAndRefusedEntriesWithTheZipTexts) {
  // The window value -15 makes zlib write bare deflate data without its own header, as ZIP stores
  // it. In garbage.zip the first byte 0xff already asks for block type 3, which deflate does not
  // define. A wrong checksum can only be known once the whole content has been decoded.
  python(dir.path(), R"py(
plain = open('plain.txt','rb').read()
comp = zlib.compressobj(6, zlib.DEFLATED, -15); d = comp.compress(plain) + comp.flush()
zip_raw('badcrc.zip', [('a', 8, d, plain, {'crc': 1234})])
zip_raw('truncated.zip', [('a', 8, d[:len(d)//2], plain, {})])
zip_raw('garbage.zip', [('a', 8, b'\xff' * 100, plain, {})])
zip_raw('encrypted.zip', [('a', 0, plain, plain, {'flags': 1})])
zip_raw('method.zip', [('a', 98, b'xx', b'xx', {})])
open('notzip.zip','wb').write(b'PK\x03\x04 but nothing else of a zip' * 10)
open('empty.zip','wb').write(b'')
)py");
  struct Case {
    const char* file;
    const char* error;
    // True where open itself must fail. The other archives have a sound directory, so open
    // succeeds and the error comes from reading entry 0.
    bool at_open;
  } cases[] = {
      {"badcrc.zip", "i/o error: Invalid checksum", false},
      {"truncated.zip", "i/o error: corrupt deflate stream", false},
      {"garbage.zip", "i/o error: corrupt deflate stream", false},
      {"encrypted.zip", "unsupported Zip archive: Password required to decrypt file", false},
      {"method.zip", "unsupported Zip archive: Compression method not supported", false},
      {"notzip.zip", "invalid Zip archive: Could not find central directory end", true},
      {"empty.zip", "invalid Zip archive: Invalid zip header", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto reader = ZipReader::open(dir / c.file);
    if (c.at_open) {
      ASSERT_FALSE(reader);
      EXPECT_EQ(reader.error(), c.error);
      continue;
    }
    ASSERT_TRUE(reader) << reader.error();
    auto content = read_entry(*reader, 0);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error(), c.error);
  }
}

TEST_F(ZipMethods, ReadZip64RecordsDuplicateNamesAndALeadingStub) {
  // The stub is 30 bytes repeated 50 times, so the offsets stored in stub.zip are all 1500 too
  // small and the reader has to correct them. many.zip goes past 65,535, the largest count the
  // classic end record can hold.
  python(dir.path(), R"py(
with zipfile.ZipFile('z64.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open('big.txt', 'w', force_zip64=True) as f: f.write(open('plain.txt','rb').read())
    z.writestr('small', b'abc')
# Python writes ZIP64 end records once there are more than 65535 entries.
with zipfile.ZipFile('many.zip', 'w') as z:
    for i in range(65600): z.writestr('f%05d' % i, b'')
zip_raw('dupes.zip', [('same', 0, b'first', b'first', {}), ('same', 0, b'second', b'second', {})])
open('stub.zip','wb').write(b'#!/bin/sh\necho self-extractor\n' * 50 + open('z64.zip','rb').read())
)py");
  auto z64 = ZipReader::open(dir / "z64.zip");
  ASSERT_TRUE(z64) << z64.error();
  ASSERT_EQ(z64->entries().size(), 2u);
  EXPECT_TRUE(*read_entry(*z64, 0) == read_text(dir / "plain.txt"));
  EXPECT_EQ(*read_entry(*z64, 1), "abc");

  auto many = ZipReader::open(dir / "many.zip");
  ASSERT_TRUE(many) << many.error();
  ASSERT_EQ(many->entries().size(), 65600u);
  // Checks the far end of the directory, which a count cut to 16 bits would not reach.
  EXPECT_EQ(many->entries().back().name, "f65599");

  auto dupes = ZipReader::open(dir / "dupes.zip");
  ASSERT_TRUE(dupes) << dupes.error();
  ASSERT_EQ(dupes->entries().size(), 2u);
  // Entries are addressed by index, so two of the same name stay separate and each gives its own
  // content.
  EXPECT_EQ(*read_entry(*dupes, 0), "first");
  EXPECT_EQ(*read_entry(*dupes, 1), "second");

  auto stub = ZipReader::open(dir / "stub.zip");
  ASSERT_TRUE(stub) << stub.error();
  EXPECT_EQ(*read_entry(*stub, 1), "abc");
}

TEST_F(ZipMethods, NeedNoMoreMemoryThanTheEntryForAnLzmaDictionary) {
  // The header claims a 2 GiB dictionary for a small entry; decoding must not try to reserve it.
  python(dir.path(), R"py(
with zipfile.ZipFile('lzma.zip', 'w', zipfile.ZIP_LZMA) as z: z.writestr('a', b'small entry ' * 100)
data = bytearray(open('lzma.zip', 'rb').read())
props = data.find(b'\x09\x04\x05\x00') + 4   # the LZMA header Python writes: version 9.4, 5 property bytes
assert props > 4
data[props + 1:props + 5] = (0x80000000).to_bytes(4, 'little')
open('lzma.zip', 'wb').write(data)
)py");
  // The script changed just the dictionary size, four bytes after the first property byte, so
  // lengths and checksum still fit. Had the search failed, props would be -1 + 4 = 3 and the
  // assert would have stopped it.
  auto reader = ZipReader::open(dir / "lzma.zip");
  ASSERT_TRUE(reader) << reader.error();
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves a huge address range for itself, far above any useful cap.
  GTEST_SKIP() << "the address-space limit below cannot be used with AddressSanitizer";
#else
  // Overcommit would hide a 2 GiB reservation, so the address space is capped while decoding.
  struct AddressSpaceCap {
    rlimit saved{};
    AddressSpaceCap() {
      getrlimit(RLIMIT_AS, &saved);
      std::ifstream statm("/proc/self/statm");
      std::uint64_t pages = 0;
      // The first number in statm is the size of the whole address space in pages.
      statm >> pages;
      rlimit capped = saved;
      // Leaves 512 MiB above what is in use now: plenty for a small entry, a quarter of the
      // claimed dictionary. Just the soft limit is lowered, so the destructor may raise it again
      // without special rights.
      capped.rlim_cur = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (512ull << 20);
      setrlimit(RLIMIT_AS, &capped);
    }
    ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &saved); }
  };
  // Declared outside the block so that the result outlives the cap, and the checks run with the
  // old limit restored.
  std::expected<std::string, std::string> content;
  {
    AddressSpaceCap cap;
    content = read_entry(*reader, 0);
  }
  ASSERT_TRUE(content) << content.error();
  // "small entry " has 12 characters, written 100 times.
  EXPECT_EQ(content->size(), 1200u);
#endif
}

TEST(ZipEntryMode, ComesFromUnixOrDosAttributes) {
  struct Case {
    // The high byte names the system that made the entry: 3 is Unix, 0 is DOS.
    std::uint16_t made_by;
    std::uint32_t attributes;
    // Empty where no mode can be told: a Unix entry with attributes 0, or a system that is neither
    // Unix nor DOS, such as 11. For Unix the mode is the upper half of the attributes. For DOS it
    // is made up from the flags: 0x10 gives a folder with 775, 0x01 a read-only file with 444, and
    // 0x20 alone a file with 664.
    std::optional<std::uint32_t> mode;
  } cases[] = {
      {3 << 8, 0100755u << 16, 0100755u},
      {3 << 8, 0120777u << 16, 0120777u},
      {0, 0x10, 040775u},
      {0, 0x01, 0100444u},
      {0, 0x20, 0100664u},
      {3 << 8, 0, std::nullopt},
      {11 << 8, 0x20, std::nullopt},
  };
  for (const auto& c : cases) {
    ZipEntry e;
    e.made_by = c.made_by;
    e.external_attributes = c.attributes;
    EXPECT_EQ(e.unix_mode(), c.mode) << c.made_by << " " << c.attributes;
  }
}

}  // namespace
}  // namespace ostrel::archive
