// The digests taken while bytes pass are those of hashing the file they make, whatever the pieces.

#include "scratch_dir.h"

#include "session/hashing.h"
#include "sync/stream_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>

namespace ostrel::sync::testing {
namespace {

class StreamDigestTest : public ScratchTest {};

TEST_F(StreamDigestTest, AgreesWithHashingTheFileAtEveryBlockEdge) {
  constexpr std::size_t kBlock = session::kBlockSize;
  std::mt19937 gen(11);
  // Sizes sit on a block edge and one byte either side, plus an empty file and a 77-byte tail
  // after two blocks.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock, 2 * kBlock + 77}) {
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(gen());
    const auto file = write("f" + std::to_string(size), bytes);
    auto expected = session::hash_file(file);
    ASSERT_TRUE(expected);
    // With 3 * kBlock a single add can hold two whole blocks and their tail, so edges fall inside
    // a piece.
    for (std::size_t piece : {std::size_t{1000}, std::size_t{65536}, kBlock, std::size_t{3} * kBlock}) {
      StreamDigest digest;
      // substr cuts the last piece to what remains; for size 0 nothing is added and finish() must
      // still match the empty file.
      for (std::size_t at = 0; at < size; at += piece) digest.add(std::string_view(bytes).substr(at, piece));
      const auto got = digest.finish();
      EXPECT_EQ(got.hash, expected->hash) << size << " in pieces of " << piece;
      EXPECT_EQ(got.size, expected->size) << size;
      EXPECT_EQ(got.blocks, expected->blocks) << size << " in pieces of " << piece;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto read = digest_fd(fd);
    ::close(fd);
    // Checked after the close because a failed ASSERT returns at once, which would leave the
    // descriptor open.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->hash, expected->hash) << size;
    EXPECT_EQ(read->blocks, expected->blocks) << size;
  }
}

}  // namespace
}  // namespace ostrel::sync::testing
