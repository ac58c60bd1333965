// A 1 GiB file through SFTP and back, compared byte for byte with the stream that made it.

#include "ssh_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace ostrel::sftp {
namespace {

using namespace ssh_testing;
namespace fs = std::filesystem;

// kSize must stay a multiple of kBlock, and kBlock a multiple of 8, because the loops handle whole
// blocks and fill writes eight bytes at a time.
constexpr std::size_t kSize = 1024ull * 1024 * 1024;
constexpr std::size_t kBlock = 1024 * 1024;

// A reproducible stream of pseudo-random bytes (xorshift64*), block by block.
struct Stream {
  // Each Stream starts from this same value, so the writer and both checks get the same bytes. It
  // must not be 0, from which the shifts would yield only zeros.
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  // Carries on where the last call stopped, so blocks must be filled in file order.
  void fill(std::vector<char>& block) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      std::uint64_t v = state * 0x2545f4914f6cdd1dull;
      std::memcpy(block.data() + i, &v, 8);
    }
  }
};

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// Whether the file holds exactly the stream's first kSize bytes; says where it first differs.
::testing::AssertionResult matches_stream(const fs::path& path) {
  File f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return ::testing::AssertionFailure() << "cannot open " << path;
  Stream stream;
  // Holding one block of each side keeps memory at 2 MiB for the 1 GiB file.
  std::vector<char> want(kBlock), got(kBlock);
  for (std::size_t offset = 0; offset < kSize; offset += kBlock) {
    stream.fill(want);
    if (std::fread(got.data(), 1, kBlock, f.get()) != kBlock)
      return ::testing::AssertionFailure() << path << " is short at " << offset;
    if (got != want) return ::testing::AssertionFailure() << path << " differs in the block at " << offset;
  }
  // The loop stops at kSize, so extra bytes show only when one more is read.
  if (std::fgetc(f.get()) != EOF) return ::testing::AssertionFailure() << path << " is longer than 1 GiB";
  return ::testing::AssertionSuccess();
}

TEST(LargeTransfer, OneGibibyteRoundTripKeepsEveryByte) {
  SshTestApp app;
  // The process id keeps runs apart. The test opens this path itself later, so the server must
  // share its file system.
  const fs::path remote = fs::path(env("OSTREL_SSH_KEY_HOME")) / ("large-" + std::to_string(::getpid()) + ".bin");
  const fs::path local_dir = app.root / "local";
  fs::create_directories(local_dir);
  {
    // The inner scope closes the file and so flushes its last bytes before the upload reads it.
    File out(std::fopen((local_dir / "source.bin").c_str(), "wb"), std::fclose);
    ASSERT_TRUE(out);
    Stream stream;
    std::vector<char> block(kBlock);
    for (std::size_t offset = 0; offset < kSize; offset += kBlock) {
      stream.fill(block);
      ASSERT_EQ(std::fwrite(block.data(), 1, kBlock, out.get()), kBlock);
    }
  }
  json args = connect_json(key_login("OSTREL_SSH_KEY_OPENSSH"));
  args["sessionId"] = "big";
  ASSERT_EQ(dispatch(app, "sftp_connect", args), Result(nullptr));
  // A failed EXPECT does not end the test, so the remote file is still removed below.
  EXPECT_EQ(
      dispatch(
          app, "sftp_upload",
          {{"sessionId", "big"}, {"localPath", (local_dir / "source.bin").string()}, {"remotePath", remote.string()}}),
      Result(nullptr));
  // Dropping the source now leaves two copies on disk during the download instead of three.
  fs::remove(local_dir / "source.bin");
  EXPECT_TRUE(matches_stream(remote));
  EXPECT_EQ(
      dispatch(
          app, "sftp_download",
          {{"sessionId", "big"}, {"remotePath", remote.string()}, {"localPath", (local_dir / "back.bin").string()}}),
      Result(nullptr));
  fs::remove(remote);
  EXPECT_TRUE(matches_stream(local_dir / "back.bin"));
}

}  // namespace
}  // namespace ostrel::sftp
