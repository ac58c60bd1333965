/*
 * Checks file hashing, block reads and the UTC time texts against independently known results. The
 * hashing tests write files into a scratch folder, run the session functions on them and compare
 * sizes, whole-file digests, block digests and block contents. Block contents are compared with
 * slices of the bytes written, and whole-file digests with the sha256sum tool or fixed values. The
 * time tests use fixed seconds, file times set by hand, and the system clock read on both sides of
 * the call.
 */
#include "session/hashing.h"

#include "scratch_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <regex>

namespace ostrel::sync {
namespace {

using HashingTest = testing::ScratchTest;

// Bytes that differ in every block, so a block digest taken from the wrong offset shows.
std::string pattern_bytes(std::size_t n) {
  std::string out(n, '\0');
  // The product alone repeats every 256 bytes, which would make all full blocks equal. The
  // quotient shifts the pattern: at 4 MiB it is 1023, so block 1 starts with 255 where block 0
  // starts with 0.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  return out;
}

// The digest as sha256sum prints it: a second implementation beside OpenSSL.
std::string sha256sum(const std::filesystem::path& path) {
  // The single quotes let the path hold spaces; a path passed here must not contain a single quote
  // itself.
  std::string cmd = "sha256sum '" + path.string() + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return "popen failed";
  char line[256] = {};
  // The tool prints 64 hex digits, then the file name, so only the first 64 characters are kept. A
  // failure comes back as text that can equal no digest and so shows in the failed comparison.
  std::string out = std::fgets(line, sizeof line, pipe) ? std::string(line, 64) : "sha256sum gave nothing";
  ::pclose(pipe);
  return out;
}

TEST_F(HashingTest, BlockBoundaries) {
  struct Case {
    const char* name;
    std::size_t size;
    // The size divided by the block size, rounded up: an empty file has no blocks, and one byte
    // over a block makes two.
    std::size_t blocks;
  };
  const Case cases[] = {
      {"empty", 0, 0},
      {"one byte", 1, 1},
      {"just under a block", session::kBlockSize - 1, 1},
      {"exactly one block", session::kBlockSize, 1},
      {"one block and a byte", session::kBlockSize + 1, 2},
      {"three blocks", 3 * session::kBlockSize, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = pattern_bytes(c.size);
    auto path = write("f.bin", bytes);
    auto result = session::hash_file(path);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->size, c.size);
    EXPECT_EQ(result->hash, sha256sum(path));
    ASSERT_EQ(result->blocks.size(), c.blocks);
    for (std::size_t n = 0; n < c.blocks; ++n) {
      // substr cuts the count at the end of the text, so the last block may be short: for one
      // block and a byte, n = 1 gives a single byte.
      std::string_view block = std::string_view(bytes).substr(n * session::kBlockSize, session::kBlockSize);
      EXPECT_EQ(result->blocks[n], session::sha256_hex(block)) << "block " << n;
      auto read = session::read_block(path, n);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, block) << "block " << n;
    }
    // A single block's digest is the whole file's.
    if (c.blocks == 1) { EXPECT_EQ(result->blocks[0], result->hash); }
    // The index just past the last block is a successful empty read, not an error; for the empty
    // file that is already block 0.
    auto past = session::read_block(path, c.blocks);
    ASSERT_TRUE(past.has_value());
    EXPECT_TRUE(past->empty());
  }
}

TEST_F(HashingTest, KnownDigests) {
  auto empty = session::hash_file(write("empty", ""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(empty->blocks.empty());
  auto abc = session::hash_file(write("abc", "abc"));
  ASSERT_TRUE(abc.has_value());
  EXPECT_EQ(abc->hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(abc->blocks, std::vector<std::string>{abc->hash});
  EXPECT_EQ(abc->size, 3u);
}

TEST_F(HashingTest, ReadBlockOfFiveMebibytes) {
  std::string bytes = pattern_bytes(5u << 20);
  auto path = write("five", bytes);
  auto last = session::read_block(path, 1);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, bytes.substr(session::kBlockSize));
  EXPECT_EQ(last->size(), 1u << 20);
  auto none = session::read_block(path, 2);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // Times the 4 MiB block size this is 2^82, which wraps to 0 in 64 bits; an unchecked product
  // would return the first block instead of nothing.
  auto far = session::read_block(path, std::uint64_t{1} << 60);
  ASSERT_TRUE(far.has_value());
  EXPECT_TRUE(far->empty());
}

TEST_F(HashingTest, ErrorsOfOpeningAndReading) {
  auto missing = session::hash_file(dir_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // Linux lets a folder be opened for reading and refuses only the read, so this error has to be
  // carried out of the reading step.
  auto folder = session::hash_file(dir_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
  auto block = session::read_block(dir_ / "missing", 0);
  ASSERT_FALSE(block.has_value());
  EXPECT_EQ(block.error(), std::errc::no_such_file_or_directory);
}

TEST(IsoTime, CalendarProbes) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {86'400 * 59, "1970-03-01T00:00:00Z"},  // 1970 has no 29 February
      {86'400 * 59 - 1, "1970-02-28T23:59:59Z"},
      {951'825'600, "2000-02-29T12:00:00Z"},    // 2000 is a leap year
      {4'107'542'400, "2100-03-01T00:00:00Z"},  // 2100 is not
      {4'107'542'399, "2100-02-28T23:59:59Z"},
      {1'709'164'800, "2024-02-29T00:00:00Z"},
      {253'402'300'799, "9999-12-31T23:59:59Z"},
      {253'402'300'800, "10000-01-01T00:00:00Z"},  // a year of five digits
  };
  for (const auto& c : cases) EXPECT_EQ(session::iso_from_seconds(c.seconds), c.text) << c.seconds;
}

TEST_F(HashingTest, ModificationTimes) {
  auto path = write("stamped", "x");
  struct Case {
    std::int64_t sec;
    long nsec;
    std::int64_t ms;
    const char* iso;
  };
  const Case cases[] = {
      {1'700'000'000, 987'654'321, 1'700'000'000'987, "2023-11-14T22:13:20Z"},
      {0, 999'999, 0, "1970-01-01T00:00:00Z"},
      {-86'400, 0, 0, "1970-01-01T00:00:00Z"},  // before the epoch
  };
  for (const auto& c : cases) {
    // The first entry is the access time and the second the modification time, the one read back
    // below.
    struct timespec times[2] = {{c.sec, c.nsec}, {c.sec, c.nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(session::mtime_ms(path), c.ms) << c.sec;
    EXPECT_EQ(session::mtime_iso(path), c.iso) << c.sec;
  }
  // A missing file gives the same answer as one stamped at the epoch or before it, so a caller
  // cannot tell them apart by this value.
  EXPECT_EQ(session::mtime_ms(dir_ / "missing"), 0);
  EXPECT_EQ(session::mtime_iso(dir_ / "missing"), "1970-01-01T00:00:00Z");
}

TEST(IsoTime, NowIsTheSystemClock) {
  std::string before = session::iso_from_seconds(static_cast<std::uint64_t>(std::time(nullptr)));
  std::string now = session::now_iso();
  std::string after = session::iso_from_seconds(static_cast<std::uint64_t>(std::time(nullptr)));
  // The fixed width matters for the comparisons below: with equal-length fields, text order is
  // time order. Equality is allowed because the three readings usually fall within one second.
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"))) << now;
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace ostrel::sync
