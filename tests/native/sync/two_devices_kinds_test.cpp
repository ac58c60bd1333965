// A file that becomes a folder and a folder that becomes a file: the old kind is deleted before the new
// one is made, on the service and on the other device, and both devices end with the same tree.

#include "two_devices.h"

namespace ostrel::sync_testing {
namespace {

// The feed positions of the entries for a path of device `ns`, deleted or live.
std::vector<std::int64_t> seqs_of(const Json& feed, std::int64_t ns, const std::string& path, bool deleted) {
  std::vector<std::int64_t> out;
  for (const auto& e : feed)
    if (e["deviceId"] == ns && e["path"] == path && e["isDeleted"].get<bool>() == deleted)
      out.push_back(e["seq"].get<std::int64_t>());
  return out;
}

TEST_F(TwoDevices, AFileThatBecomesAFolderAndAFolderThatBecomesAFileEndTheSameEverywhere) {
  write_file(docs_ / "sey", "bir dosyaydı");
  write_file(docs_ / "kutu" / "a.txt", "kutudaki a");
  write_file(docs_ / "kutu" / "alt" / "b.txt", "kutudaki b");
  write_file(docs_ / "durur.txt", "yerinde");
  pair("Belgeler/durur.txt");
  const auto b_docs = on_b("Belgeler/durur.txt").parent_path();
  ASSERT_TRUE(pull_tree_until(b_->device, b_docs, tree(docs_)));

  // On A the file "sey" gives way to a folder of that name, and the folder "kutu" to a file.
  std::filesystem::remove(docs_ / "sey");
  write_file(docs_ / "sey" / "ic.txt", "klasörün içi");
  std::filesystem::remove_all(docs_ / "kutu");
  write_file(docs_ / "kutu", "artık bir dosya");
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/sey/ic.txt", "klasörün içi", std::chrono::seconds(30)));
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/kutu", "artık bir dosya", std::chrono::seconds(30)));
  EXPECT_TRUE(wait_service(a_->device, "Belgeler/sey", std::nullopt, std::chrono::seconds(30)));
  EXPECT_TRUE(wait_service(a_->device, "Belgeler/kutu/a.txt", std::nullopt, std::chrono::seconds(30)));
  EXPECT_TRUE(wait_service(a_->device, "Belgeler/kutu/alt/b.txt", std::nullopt, std::chrono::seconds(30)));

  // The old kind went first in the feed, so every device applies the deletion before the new kind.
  const Json entries = feed();
  const auto sey_gone = seqs_of(entries, a_id_, "Belgeler/sey", true);
  const auto inner_made = seqs_of(entries, a_id_, "Belgeler/sey/ic.txt", false);
  const auto box_made = seqs_of(entries, a_id_, "Belgeler/kutu", false);
  ASSERT_EQ(sey_gone.size(), 1u);
  ASSERT_EQ(inner_made.size(), 1u);
  ASSERT_EQ(box_made.size(), 1u);
  EXPECT_LT(sey_gone[0], inner_made[0]);
  for (const auto* gone : {"Belgeler/kutu/a.txt", "Belgeler/kutu/alt/b.txt"}) {
    const auto seqs = seqs_of(entries, a_id_, gone, true);
    ASSERT_EQ(seqs.size(), 1u) << gone;
    EXPECT_LT(seqs[0], box_made[0]) << gone;
  }

  // B ends with A's tree, folders included, and the service holds A's files and nothing else.
  const Tree want = tree(docs_);
  ASSERT_EQ(want.at("sey"), "dir");
  ASSERT_EQ(want.at("kutu"), session::sha256_hex("artık bir dosya"));
  EXPECT_TRUE(pull_tree_until(b_->device, b_docs, want, std::chrono::seconds(30)));
  EXPECT_EQ(service_tree(), files_of(want)) << describe(service_tree());

  // And back again, this time made on B: the folder "sey" becomes a file once more, the file "kutu" a
  // folder.
  std::filesystem::remove_all(b_docs / "sey");
  write_file(b_docs / "sey", "yine dosya");
  std::filesystem::remove(b_docs / "kutu");
  write_file(b_docs / "kutu" / "c.txt", "yine klasör");
  ASSERT_TRUE(wait_service(b_->device, "Belgeler/kutu/c.txt", "yine klasör", std::chrono::seconds(30)));
  ASSERT_TRUE(wait_service(b_->device, "Belgeler/sey", "yine dosya", std::chrono::seconds(30)));
  const Tree back = tree(b_docs);
  EXPECT_TRUE(pull_tree_until(a_->device, docs_, back, std::chrono::seconds(30)));
  EXPECT_EQ(service_tree(), files_of(back)) << describe(service_tree());
}

}  // namespace
}  // namespace ostrel::sync_testing

namespace ostrel::sync_testing {
namespace {

// A folder that becomes a file on one device while the other edits a file inside it: the edit wins over
// the deletion, so the service holds the edited file below the folder and the new file in the folder's
// place, which no disk can hold together. The device whose file stands where the folder must be moves
// it aside under a conflict name; both sides end on every device and on the service.
TEST_F(TwoDevices, AFolderThatBecomesAFileWhileTheOtherEditsInsideItKeepsBoth) {
  write_file(docs_ / "kutu" / "ic.txt", "ilk");
  write_file(docs_ / "durur.txt", "yerinde");
  pair("Belgeler/kutu/ic.txt");
  const auto b_docs = on_b("Belgeler/durur.txt").parent_path();
  ASSERT_TRUE(pull_tree_until(b_->device, b_docs, tree(docs_)));

  offline(b_->device);
  std::filesystem::remove_all(b_docs / "kutu");
  write_file(b_docs / "kutu", "B'nin dosyası");
  write_file(docs_ / "kutu" / "ic.txt", "A'nın düzenlemesi");
  ASSERT_TRUE(wait_service(a_->device, "Belgeler/kutu/ic.txt", "A'nın düzenlemesi"));
  online(b_->device);

  const Tree want = {{"durur.txt", session::sha256_hex(std::string("yerinde"))},
                     {"kutu", "dir"},
                     {"kutu/ic.txt", session::sha256_hex(std::string("A'nın düzenlemesi"))},
                     {"kutu (çakışma)", session::sha256_hex(std::string("B'nin dosyası"))}};
  EXPECT_TRUE(pull_tree_until(b_->device, b_docs, want));
  EXPECT_TRUE(pull_tree_until(a_->device, docs_, want));
  EXPECT_EQ(service_tree(), files_of(want)) << describe(service_tree());
  // B's file waited for the deletion it depends on, which the service refused: at no time did the
  // service hold a file "kutu" above the live "kutu/ic.txt".
  for (const auto& e : feed()) EXPECT_FALSE(e["path"] == "Belgeler/kutu" && !e["isDeleted"].get<bool>()) << e.dump();
}

}  // namespace
}  // namespace ostrel::sync_testing
