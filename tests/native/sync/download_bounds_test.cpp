// A version download holds no more than the size its change announced: an answer whose length says more
// is refused at its head, and a body that goes on past the size is broken off there. The change waits,
// shown as a problem, until the service sends the version as announced.

#include "puller_fixture.h"

namespace ostrel::sync_testing {
namespace {

namespace fs = std::filesystem;

// Far more than the version holds; sent as it is made, so the stand-in never holds it.
constexpr std::int64_t kFlood = 256ll << 20;

TEST_F(PullerTest, ADownloadLongerThanItsAnnouncedSizeIsBrokenOffThereAndShown) {
  struct Case {
    const char* name;
    bool announce;    // whether the answer's length counts the extra bytes
    int small_files;  // files beside it in the page (two or more are fetched ahead, on connections of their own)
  };
  const Case cases[] = {
      {"the length says more", true, 0},
      {"no length, a body that goes on", false, 0},
      {"fetched ahead among small files", false, 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "fazla" + std::to_string(++n) + ".txt";
    const std::string bytes = "ondort baytlik";
    ASSERT_EQ(bytes.size(), 14u);
    auto seeded = seed_own("Belgeler/" + name, bytes);
    for (int i = 0; i < c.small_files; ++i)
      seed_own("Belgeler/yan" + std::to_string(n) + "-" + std::to_string(i), "yan");
    service().control("POST", "/__control/sync/download-fault",
                      Json{{"versionId", seeded["versionId"]}, {"extraBytes", kFlood}, {"announce", c.announce}});

    ASSERT_TRUE(pull());
    EXPECT_FALSE(fs::exists(root_ / name));
    EXPECT_FALSE(fs::exists(root_ / (name + ".zemlor-tmp")));
    EXPECT_FALSE(row(own_, "Belgeler/" + name));
    for (int i = 0; i < c.small_files; ++i)
      EXPECT_EQ(read_file(root_ / ("yan" + std::to_string(n) + "-" + std::to_string(i))), "yan");
    // The transfer stopped long before the flood was out (what is on its way in the buffers is all).
    const auto sent = service().control("GET", "/__control/sync/download-state")["extraSent"].get<std::int64_t>();
    EXPECT_LT(sent, kFlood / 4) << "the download went on past the announced size";
    {
      std::lock_guard lock(device_.state->mutex);
      EXPECT_EQ(device_.state->inner.status.state, "error");
      EXPECT_EQ(device_.state->inner.status.error,
                "Sunucudan çekme: " + (root_ / name).string() +
                    ": sunucu sürümün duyurulan boyutundan (14 bayt) fazlasını gönderdi");
      EXPECT_EQ(device_.state->work.problems.size(), 1u);
    }

    // The service sends the version as announced: the next pull places it, and the problem is gone.
    service().call("DELETE", "/__control/sync/download-fault");
    ASSERT_TRUE(pull());
    EXPECT_EQ(read_file(root_ / name), bytes);
    std::lock_guard lock(device_.state->mutex);
    EXPECT_EQ(device_.state->inner.status.state, "idle");
    EXPECT_TRUE(device_.state->work.problems.empty());
  }
}

// A block of the service holds at most 4 MiB: an answer that goes on past that is broken off, assembly
// gives way, and the version comes whole (itself bounded by its announced size).
TEST_F(PullerTest, ABlockAnswerLongerThanABlockIsBrokenOffAndTheVersionComesWhole) {
  std::string v1(12u << 20, '\0');
  for (std::size_t i = 0; i < v1.size(); ++i) v1[i] = static_cast<char>((i * 2654435761u) >> 13);
  seed_own("Belgeler/blok.bin", v1);
  ASSERT_TRUE(pull());
  std::string v2 = v1;
  for (std::size_t i = 0; i < 100; ++i) v2[(5u << 20) + i] ^= 0x5a;  // inside the second block
  seed_own("Belgeler/blok.bin", v2);
  const std::string changed = session::sha256_hex(std::string_view(v2).substr(4u << 20, 4u << 20));
  service().control("POST", "/__control/sync/block-fault", Json{{"hash", changed}, {"extraBytes", kFlood}});
  service().forget_requests();

  ASSERT_TRUE(pull());
  service().call("DELETE", "/__control/sync/block-fault");
  const auto sent = service().control("GET", "/__control/sync/download-state")["extraSent"].get<std::int64_t>();
  EXPECT_LT(sent, kFlood / 4) << "the block went on past 4 MiB";
  EXPECT_EQ(count_requests("/api/sync/blocks/"), 1u);
  EXPECT_EQ(count_requests("/api/sync/versions/"), 1u) << "the whole version follows";
  EXPECT_EQ(session::sha256_hex(read_file(root_ / "blok.bin")), session::sha256_hex(v2));
  EXPECT_FALSE(fs::exists(root_ / "blok.bin.zemlor-tmp"));
}

}  // namespace
}  // namespace ostrel::sync_testing
