// Deletions between two devices: an edit wins over a deletion made without seeing it, whichever reaches
// the service first, and a deletion that follows a creation or a move of the same file before the other
// device pulls is applied there and stays applied.

#include "two_devices.h"

namespace ostrel::sync_testing {
namespace {

TEST_F(TwoDevices, AnEditWinsOverADeletionThatDidNotSeeItInEitherOrder) {
  write_file(docs_ / "kurban.txt", "ilk hali");
  write_file(docs_ / "ikinci.txt", "ilk hali de");
  pair("Belgeler/kurban.txt");
  const auto b_victim = on_b("Belgeler/kurban.txt");
  const auto b_second = on_b("Belgeler/ikinci.txt");
  ASSERT_TRUE(pull_until(b_->device, b_second, "ilk hali de"));

  // A's edit reaches the service first; B, away meanwhile, deletes the file it still holds as it was.
  offline(b_->device);
  write_file(docs_ / "kurban.txt", "A'nın düzenlemesi");
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/kurban.txt", "A'nın düzenlemesi"));
  std::filesystem::remove(b_victim);
  online(b_->device);
  EXPECT_TRUE(pull_until(b_->device, b_victim, "A'nın düzenlemesi"));

  // The other order: B's deletion reaches the service first, then A's edit made without seeing it.
  offline(a_->device);
  write_file(docs_ / "ikinci.txt", "A yine düzenledi");
  std::filesystem::remove(b_second);
  ASSERT_TRUE(wait_service(b_->device, "Belgeler/ikinci.txt", std::nullopt));
  online(a_->device);
  EXPECT_TRUE(wait_service(a_->device, "Belgeler/ikinci.txt", "A yine düzenledi"));
  EXPECT_TRUE(pull_until(b_->device, b_second, "A yine düzenledi"));

  // Both edits are on both devices and live on the service, after a pull on each.
  pull_now(a_->device);
  pull_now(b_->device);
  EXPECT_EQ(read_bytes(docs_ / "kurban.txt"), "A'nın düzenlemesi");
  EXPECT_EQ(read_bytes(docs_ / "ikinci.txt"), "A yine düzenledi");
  EXPECT_EQ(read_bytes(b_victim), "A'nın düzenlemesi");
  EXPECT_EQ(read_bytes(b_second), "A yine düzenledi");
  const Tree want{{"kurban.txt", session::sha256_hex("A'nın düzenlemesi")},
                  {"ikinci.txt", session::sha256_hex("A yine düzenledi")}};
  EXPECT_EQ(service_tree(), want) << describe(service_tree());
}

// A, away, edits a file; meanwhile B overwrites it and then deletes it. A's edit, made without seeing
// either, wins: when A comes back its edit is sent and revives the file, and the older versions that A's
// pull then meets (B's overwrite and B's deletion of it) replace and remove nothing here.
TEST_F(TwoDevices, AnEditMadeAwayOutlivesAnOverwriteAndADeletionItDidNotSee) {
  write_file(docs_ / "çift.txt", "ilk hali");
  pair("Belgeler/çift.txt");
  const auto b_file = on_b("Belgeler/çift.txt");

  offline(a_->device);
  write_file(docs_ / "çift.txt", "ilk hali, A uzakta ekledi");
  write_file(b_file, "B'nin üzerine yazdığı");
  ASSERT_TRUE(wait_service(b_->device, "Belgeler/çift.txt", "B'nin üzerine yazdığı"));
  std::filesystem::remove(b_file);
  ASSERT_TRUE(wait_service(b_->device, "Belgeler/çift.txt", std::nullopt));

  online(a_->device);
  EXPECT_TRUE(wait_service(a_->device, "Belgeler/çift.txt", "ilk hali, A uzakta ekledi"));
  pull_now(a_->device);
  pull_now(a_->device);
  EXPECT_EQ(read_bytes(docs_ / "çift.txt"), "ilk hali, A uzakta ekledi");
  EXPECT_TRUE(pull_until(b_->device, b_file, "ilk hali, A uzakta ekledi"));
  const Tree want{{"çift.txt", session::sha256_hex("ilk hali, A uzakta ekledi")}};
  EXPECT_EQ(service_tree(), want) << describe(service_tree());
  EXPECT_EQ(files_of(tree(docs_)), want) << describe(tree(docs_));
}

TEST_F(TwoDevices, ADeletionAfterACreationOrAMoveInTheSamePageIsAppliedAndStays) {
  write_file(docs_ / "gezgin.txt", "gezgin dosya");
  pair("Belgeler/gezgin.txt");
  const auto b_walker = on_b("Belgeler/gezgin.txt");
  const auto b_docs = b_walker.parent_path();

  // While B is away, A creates a file and deletes it, and moves a file and deletes it at its new place:
  // B's next pull gets each node live and then deleted in one page.
  offline(b_->device);
  write_file(docs_ / "gelip.txt", "gelip giden");
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/gelip.txt", "gelip giden"));
  std::filesystem::remove(docs_ / "gelip.txt");
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/gelip.txt", std::nullopt));
  std::filesystem::create_directories(docs_ / "yeni");
  std::filesystem::rename(docs_ / "gezgin.txt", docs_ / "yeni" / "gezgin.txt");
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/yeni/gezgin.txt", "gezgin dosya"));
  std::filesystem::remove(docs_ / "yeni" / "gezgin.txt");
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/yeni/gezgin.txt", std::nullopt));

  online(b_->device);
  const Tree want{{"yeni", "dir"}};
  EXPECT_TRUE(pull_tree_until(b_->device, b_docs, want, std::chrono::seconds(30)));

  // Gone for good: B coming back once more scans its copy and sends nothing, and A stays as it is.
  offline(b_->device);
  online(b_->device);
  pull_now(b_->device);
  EXPECT_EQ(tree(b_docs), want) << describe(tree(b_docs));
  EXPECT_EQ(service_tree(), Tree{}) << describe(service_tree());
  pull_now(a_->device);
  EXPECT_EQ(tree(docs_), want) << describe(tree(docs_));
}

// A file deleted (or edited and then deleted) while its commit is on the way: the service takes the
// commit, and the deletion follows it there. Without an index row for a file that is gone by the time the
// answer comes, the scan that follows would find nothing to delete (a new file) or would delete the
// version before the commit, which the service refuses: the service would keep the file for good.
TEST_F(TwoDevices, AFileDeletedWhileItsCommitIsOnTheWayIsDeletedOnTheServiceToo) {
  write_file(docs_ / "eski.txt", "ilk hali");
  pair("Belgeler/eski.txt");
  const auto b_docs = on_b("Belgeler/eski.txt").parent_path();
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c : {Case{"yeni.txt", "hemen silinen"}, Case{"eski.txt", "düzenlenip hemen silinen"}}) {
    SCOPED_TRACE(c.name);
    // The upload of the file's block is held, so that the file is gone before the commit is sent.
    service().forget_requests();
    service().fault({{"method", "PUT"}, {"path", "/api/sync/blocks/*"}, {"stallMs", 3000}, {"times", 1}});
    write_file(docs_ / c.name, c.bytes);
    ASSERT_TRUE(wait_until(
        a_->device, [&] { return !service().requests("/api/sync/blocks/" + session::sha256_hex(c.bytes)).empty(); },
        "the upload of the block"));
    std::filesystem::remove(docs_ / c.name);
    EXPECT_TRUE(wait_service(a_->device, std::string("Belgeler/") + c.name, c.bytes));
    EXPECT_TRUE(wait_service(a_->device, std::string("Belgeler/") + c.name, std::nullopt, Seconds(30)));
  }
  EXPECT_EQ(service_tree(), Tree{}) << describe(service_tree());
  EXPECT_TRUE(pull_tree_until(b_->device, b_docs, Tree{}));
}

}  // namespace
}  // namespace ostrel::sync_testing
