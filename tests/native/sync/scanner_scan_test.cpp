// The scanner over real folders and a real index: what counts as unchanged, touched, moved, moved and
// edited, deleted, and what must never be taken for a deletion.

#include "scratch_dir.h"
#include "session/hashing.h"
#include "sync/index.h"
#include "sync/scanner.h"

#include "wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <fstream>

#include <map>

namespace ostrel::sync::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kOwn = 7;

class Scanner : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    auto opened = db(dir_ / "data");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    index_.emplace(std::move(*opened));
    snap_.cfg.device_id = kOwn;
  }
  void add_root(const fs::path& local, const std::string& rel, const std::string& kind = "dir") {
    snap_.cfg.roots.push_back(session::RootCfg{local.string(), rel, kind, "rw", true});
  }
  // The index row a committed file has: its size, time, digests and a version.
  void known(std::int64_t ns, const std::string& rel, const fs::path& file, std::int64_t version) {
    auto h = session::hash_file(file);
    ASSERT_TRUE(h.has_value());
    idx_put(*index_, ns, rel,
            IndexRow{static_cast<std::int64_t>(h->size), session::mtime_ms(file), h->hash, version,
                     join_blocks(h->blocks)});
  }
  // A row for content that is no longer on disk.
  void known_gone(std::int64_t ns, const std::string& rel, const std::string& bytes, std::int64_t version) {
    auto f = write("gone-" + std::to_string(version), bytes);
    known(ns, rel, f, version);
    fs::remove(f);
  }
  std::vector<PendingChange> run(std::optional<std::vector<fs::path>> dirty = std::nullopt) {
    return scan(*index_, snap_, dirty);
  }
  // "path" -> "moved from|base|unchanged" or "delete", for compact expectations.
  static std::map<std::string, std::string> summary(const std::vector<PendingChange>& pending) {
    std::map<std::string, std::string> out;
    for (const auto& p : pending) {
      std::string s = std::to_string(p.ns) + ":";
      if (p.change.is_delete) s += "delete";
      else
        s += p.change.moved_from.value_or("-") + "|" +
             (p.change.base_version_id ? std::to_string(*p.change.base_version_id) : "-") +
             (p.moved_unchanged ? "|same" : "");
      out[p.change.path] = s;
    }
    return out;
  }

  std::optional<IndexDb> index_;
  ScanSnapshot snap_;
};

TEST_F(Scanner, UnchangedFilesAreNotReadAndTouchedOnesOnlyRefreshTheirRow) {
  auto a = write("root/a.txt", "aynı");
  auto b = write("root/b.txt", "dokunulan");
  add_root(dir_ / "root", "R");
  known(kOwn, "R/a.txt", a, 1);
  known(kOwn, "R/b.txt", b, 2);
  // b's time moves by a minute, its content stays.
  timeval times[2] = {{1'700'000'000, 0}, {1'700'000'060, 0}};
  ASSERT_EQ(::utimes(b.c_str(), times), 0);
  EXPECT_TRUE(run().empty());
  auto row = idx_get(*index_, kOwn, "R/b.txt");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->mtime, 1'700'000'060'000);
  EXPECT_EQ(row->version_id, 2);
}

TEST_F(Scanner, MovesArePairedByContentThenByHalfOfTheBlocksWithinOneNamespace) {
  const std::string block_a(session::kBlockSize, 'a'), block_b(session::kBlockSize, 'b'),
      block_c(session::kBlockSize, 'c');
  add_root(dir_ / "root", "R");
  known_gone(kOwn, "R/old-exact.txt", "tam taşınan", 1);
  known_gone(kOwn, "R/old-half.bin", block_a + block_b, 2);
  known_gone(kOwn, "R/old-third.bin", block_c + block_b + "x", 3);
  write("root/new-exact.txt", "tam taşınan");
  write("root/copy-exact.txt", "tam taşınan");    // the second file of that content: a new file
  write("root/new-half.bin", block_a + block_c);  // shares 1 of 2 blocks: moved and edited
  write("root/new-third.bin", block_c + "y");     // shares 1 of max(2, 3): not enough
  auto pending = run();
  auto s = summary(pending);
  // Exactly one of the two copies takes the exact move; the other is new.
  const bool first_took = s["R/new-exact.txt"] == "7:R/old-exact.txt|1|same";
  EXPECT_TRUE(first_took || s["R/copy-exact.txt"] == "7:R/old-exact.txt|1|same");
  EXPECT_EQ(first_took ? s["R/copy-exact.txt"] : s["R/new-exact.txt"], "7:-|-");
  EXPECT_EQ(s["R/new-half.bin"], "7:R/old-half.bin|2");
  EXPECT_EQ(s["R/new-third.bin"], "7:-|-");
  EXPECT_EQ(s["R/old-third.bin"], "7:delete");
  EXPECT_EQ(s.size(), 5u);
  // Deletions come after every found file.
  EXPECT_TRUE(pending.back().change.is_delete.value_or(false));
}

TEST_F(Scanner, AMoveIsNotPairedAcrossNamespaces) {
  const std::int64_t other = 42;
  add_root(dir_ / "own", "Own");
  snap_.mirrors.push_back(
      session::MirrorSource{other, session::RootCfg{(dir_ / "mirror").string(), "Theirs", "dir", "rw", true}});
  write("own/placeholder.txt", "x");
  known(kOwn, "Own/placeholder.txt", dir_ / "own/placeholder.txt", 9);
  known_gone(other, "Theirs/eski.txt", "ortak içerik", 1);
  write("mirror/kalan.txt", "kalan");
  known(other, "Theirs/kalan.txt", dir_ / "mirror/kalan.txt", 2);
  write("own/yeni.txt", "ortak içerik");
  auto s = summary(run());
  EXPECT_EQ(s, (std::map<std::string, std::string>{{"Own/yeni.txt", "7:-|-"}, {"Theirs/eski.txt", "42:delete"}}));
}

TEST_F(Scanner, NothingIsDeletedForAMissingRootOrARowSeenUnderAnotherRootOfTheSameName) {
  // Two folders published under one name: each one's files are rows of the same prefix.
  add_root(dir_ / "a", "Ortak");
  add_root(dir_ / "b", "Ortak");
  write("a/bir.txt", "1");
  write("b/iki.txt", "2");
  known(kOwn, "Ortak/bir.txt", dir_ / "a/bir.txt", 1);
  known(kOwn, "Ortak/iki.txt", dir_ / "b/iki.txt", 2);
  EXPECT_TRUE(run().empty());

  // A root whose folder is gone sends nothing; one whose file root is gone neither.
  add_root(dir_ / "missing", "Kayip");
  known_gone(kOwn, "Kayip/x.txt", "x", 3);
  add_root(dir_ / "tek.txt", "tek.txt", "file");
  known_gone(kOwn, "tek.txt", "tek", 4);
  EXPECT_TRUE(run().empty());

  // A folder replaced by a file: what was below it is gone (the error is "not a folder").
  fs::create_directories(dir_ / "a/alt");
  write("a/alt/derin.txt", "d");
  known(kOwn, "Ortak/alt/derin.txt", dir_ / "a/alt/derin.txt", 5);
  fs::remove_all(dir_ / "a/alt");
  write("a/alt", "artık dosya");
  auto s = summary(run());
  EXPECT_EQ(s["Ortak/alt/derin.txt"], "7:delete");
  EXPECT_EQ(s["Ortak/alt"], "7:-|-");
  EXPECT_EQ(s.size(), 2u);
}

TEST_F(Scanner, AKindChangeIsADeletionOfTheOldKindBeforeTheNewOneNeverAMove) {
  add_root(dir_ / "root", "R");
  // A file that became a folder holding the same content, a folder that became a file with the content
  // of one of its files, and a file that became a link: each old path is deleted, naming its version,
  // and goes before the new kind.
  known_gone(kOwn, "R/sey", "aynı içerik", 1);
  write("root/sey/ic.txt", "aynı içerik");
  known_gone(kOwn, "R/kutu/a.txt", "kutudaki", 2);
  write("root/kutu", "kutudaki");
  known_gone(kOwn, "R/bag.txt", "bağ", 3);
  write("root/hedef.txt", "bağın hedefi");
  fs::create_symlink(dir_ / "root/hedef.txt", dir_ / "root/bag.txt");
  auto pending = run();
  auto s = summary(pending);
  EXPECT_EQ(s, (std::map<std::string, std::string>{{"R/sey", "7:delete"},
                                                   {"R/sey/ic.txt", "7:-|-"},
                                                   {"R/kutu/a.txt", "7:delete"},
                                                   {"R/kutu", "7:-|-"},
                                                   {"R/bag.txt", "7:delete"},
                                                   {"R/hedef.txt", "7:-|-"}}));
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < pending.size(); ++i) at[pending[i].change.path] = i;
  EXPECT_LT(at["R/sey"], at["R/sey/ic.txt"]);
  EXPECT_LT(at["R/kutu/a.txt"], at["R/kutu"]);
  // A deletion that changes no kind keeps its place after the files found.
  EXPECT_EQ(at["R/bag.txt"], pending.size() - 1);
  const std::map<std::string, std::int64_t> versions{{"R/sey", 1}, {"R/kutu/a.txt", 2}, {"R/bag.txt", 3}};
  for (const auto& p : pending) {
    if (p.change.is_delete) { EXPECT_EQ(p.change.base_version_id, versions.at(p.change.path)) << p.change.path; }
  }
}

TEST_F(Scanner, ADirtyFileBringsItsFolderAndEverythingBelowItAndNothingElse) {
  add_root(dir_ / "root", "R");
  write("root/x/a.txt", "a");
  write("root/x/alt/b.txt", "b");
  write("root/y/c.txt", "c");
  auto s = summary(run(std::vector<fs::path>{dir_ / "root/x/a.txt"}));
  EXPECT_EQ(s, (std::map<std::string, std::string>{{"R/x/a.txt", "7:-|-"}, {"R/x/alt/b.txt", "7:-|-"}}));
  // A deleted file outside the filter is left for a later pass.
  known_gone(kOwn, "R/y/gone.txt", "g", 1);
  s = summary(run(std::vector<fs::path>{dir_ / "root/x/a.txt"}));
  EXPECT_FALSE(s.contains("R/y/gone.txt"));
  s = summary(run(std::vector<fs::path>{dir_ / "root/y/gone.txt"}));
  EXPECT_EQ(s["R/y/gone.txt"], "7:delete");
}

TEST_F(Scanner, AChangeCarriesTheSizeAndTimeReadBeforeHashing) {
  auto f = write("root/f.txt", "içerik");
  add_root(dir_ / "root", "R");
  known_gone(kOwn, "R/f.txt", "eski içerik", 4);
  auto pending = run();
  ASSERT_EQ(pending.size(), 1u);
  const auto& p = pending[0];
  EXPECT_EQ(p.change.base_version_id, 4);
  EXPECT_EQ(p.size, static_cast<std::int64_t>(std::string("içerik").size()));
  EXPECT_EQ(p.mtime, session::mtime_ms(f));
  EXPECT_EQ(p.change.mtime, session::mtime_iso(f));
  EXPECT_EQ(p.local, f);
  EXPECT_EQ(p.change.blocks, std::vector<std::string>{session::sha256_hex("içerik")});
}

// Times before 1970 are sent as the epoch's second 0, but the unchanged test compares the times the
// files have: a file of 1950 rewritten at the same size and dated 1960 has changed.
// A rewrite of the same size that puts the old modification time back (a tool that keeps times, a file
// restored from elsewhere) still moves the inode's change time, which nobody can set back.
TEST_F(Scanner, ASameSizeEditThatPutsTheOldTimeBackIsStillSent) {
  auto f = write("r/a.txt", "eski içerik");
  add_root(dir_ / "r", "R");
  known(kOwn, "R/a.txt", f, 5);
  // The row as a scan records it (a row from before the change time was kept is hashed once again).
  EXPECT_TRUE(run().empty());
  struct stat before {};
  ASSERT_EQ(::stat(f.c_str(), &before), 0);
  // The clock that stamps inode changes moves in ticks: wait for the next one, so that the edit's stamp
  // differs from the row's.
  auto probe = write("probe", "");
  ASSERT_TRUE(ostrel::testing::wait_until(
      [&] {
        std::ofstream(probe) << "x";
        struct stat now {};
        return ::stat(probe.c_str(), &now) == 0 &&
               (now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec);
      },
      std::chrono::seconds(10), std::chrono::milliseconds(1)));
  write("r/a.txt", "yeni içerik");  // the same size
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);

  auto pending = run();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].change.path, "R/a.txt");
  EXPECT_EQ(pending[0].change.hash, session::sha256_hex("yeni içerik"));
  EXPECT_EQ(pending[0].change.base_version_id, 5);
}

TEST_F(Scanner, TimesBeforeTheEpochAreComparedAsTheyAre) {
  add_root(dir_ / "root", "R");
  auto f = write("root/eski.txt", "1950'den");
  const timeval fifty[2] = {{-631'152'000, 0}, {-631'152'000, 0}};  // 1950-01-01
  ASSERT_EQ(::utimes(f.c_str(), fifty), 0);
  auto first = run();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].change.mtime, "1970-01-01T00:00:00Z");
  // The row the committer records for it: the size and time read before hashing.
  const auto& p = first[0];
  idx_put(*index_, kOwn, "R/eski.txt", IndexRow{p.size, p.mtime, *p.change.hash, 1, join_blocks(p.blocks)});
  EXPECT_TRUE(run().empty());

  write("root/eski.txt", "1960'tan");
  const timeval sixty[2] = {{-315'619'200, 0}, {-315'619'200, 0}};  // 1960-01-01
  ASSERT_EQ(::utimes(f.c_str(), sixty), 0);
  auto second = run();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].change.hash, session::sha256_hex("1960'tan"));
  EXPECT_EQ(second[0].change.base_version_id, 1);
  EXPECT_EQ(second[0].change.mtime, "1970-01-01T00:00:00Z");
}

TEST_F(Scanner, ADeviceWithoutIdentityScansNothing) {
  snap_.cfg.device_id.reset();
  add_root(dir_ / "root", "R");
  write("root/a.txt", "a");
  EXPECT_TRUE(run().empty());
}

}  // namespace
}  // namespace ostrel::sync::testing
