// The committer with pending changes made by hand, against the stand-in: a file that changed after it
// was hashed, groups per namespace, a failing group, results without a pending change, and the
// decoding rules of the protocol's answers.

#include "engine_fixture.h"
#include "local_device.h"
#include "session/hashing.h"
#include "sync/blocks.h"
#include "sync/committer.h"
#include "sync/local_source.h"

#include <sys/inotify.h>
#include <unistd.h>

namespace ostrel::sync_testing {
namespace {

using sync::Change;
using sync::PendingChange;

TEST(SyncProtocol, AnswersAreDecodedByTheirRules) {
  EXPECT_EQ(sync::missing_in(Json::parse(R"({"missing":["aa",7,null]})")), std::vector<std::string>{"aa"});
  EXPECT_TRUE(sync::missing_in(Json::parse("{}")).empty());
  EXPECT_TRUE(sync::missing_in(Json::parse(R"({"missing":null})")).empty());
  EXPECT_TRUE(sync::missing_in(Json::parse(R"({"missing":"aa"})")).empty());

  struct Case {
    const char* body;
    bool decodes;
  } cases[] = {
      {R"({"results":[],"seq":3})", true},
      {R"({"results":[]})", false},
      {R"({"seq":3})", false},
      {R"({"results":[{"path":"a","status":"ok","nodeId":null,"extra":1}],"seq":0,"more":true})", true},
      {R"({"results":[{"status":"ok"}],"seq":1})", false},
      {R"({"results":[{"path":"a"}],"seq":1})", false},
      {R"({"results":[{"path":"a","status":"ok","versionId":"5"}],"seq":1})", false},
      {R"([])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sync::parse_commit_resp(Json::parse(c.body)).has_value(), c.decodes) << c.body;
  auto a = sync::parse_commit_resp(Json::parse(R"({"results":[{"path":"a","status":"ok","nodeId":null}],"seq":1})"));
  auto b = sync::parse_commit_resp(Json::parse(R"({"results":[{"path":"a","status":"ok"}],"seq":1})"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->results[0].node_id, b->results[0].node_id);
}

TEST(SyncProtocol, ChangesAreWrittenInKeyOrderWithAbsentFieldsLeftOut) {
  Change deletion;
  deletion.path = "A/x";
  deletion.is_delete = true;
  EXPECT_EQ(sync::to_json(deletion).dump(), R"({"path":"A/x","kind":"file","delete":true})");
  Change full;
  full.path = "A/y";
  full.moved_from = "A/old";
  full.size = 3;
  full.hash = "h";
  full.blocks = std::vector<std::string>{"b"};
  full.mtime = "2026-01-01T00:00:00Z";
  full.base_version_id = 9;
  EXPECT_EQ(
      sync::to_json(full).dump(),
      R"({"path":"A/y","kind":"file","movedFrom":"A/old","size":3,"hash":"h","blocks":["b"],"mtime":"2026-01-01T00:00:00Z","baseVersionId":9})");
}

class Committer : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = unique_name("com");
    token_ = service().signed_in_user(user_);
    Result cfg = device_.run("sync_register", {{"token", token_},
                                               {"api", service().origin()},
                                               {"name", "Com PC"},
                                               {"platform", "linux"},
                                               {"replaceDeviceId", nullptr},
                                               {"roots", Json::array()},
                                               {"mirrorRoot", nullptr}});
    ASSERT_TRUE(cfg.has_value()) << cfg.error();
    own_ = (*cfg)["deviceId"].get<std::int64_t>();
    auto opened = sync::db(device_.sync_dir());
    ASSERT_TRUE(opened.has_value());
    index_.emplace(std::move(*opened));
  }
  PendingChange file(std::int64_t ns, const std::string& rel, const std::filesystem::path& local,
                     const std::string& hashed_as) {
    PendingChange p;
    p.ns = ns;
    p.change.path = rel;
    p.change.size = hashed_as.size();
    p.change.hash = session::sha256_hex(hashed_as);
    p.change.blocks = std::vector<std::string>{session::sha256_hex(hashed_as)};
    p.change.mtime = "2026-01-01T00:00:00Z";
    p.blocks = *p.change.blocks;
    p.local = local;
    // Held as the scan holds it: the file's folder open, and the file it is now.
    if (auto source = sync::source_of(local)) p.source = std::move(*source);
    p.size = static_cast<std::int64_t>(hashed_as.size());
    p.mtime = 1234;
    return p;
  }
  // An empty file's change: no block at all.
  PendingChange empty_file(std::int64_t ns, const std::string& rel, const std::filesystem::path& local) {
    write_file(local, "");
    PendingChange p = file(ns, rel, local, "");
    p.change.blocks = std::vector<std::string>{};
    p.blocks.clear();
    return p;
  }
  std::vector<Json> commits() {
    std::vector<Json> out;
    for (auto& r : service().requests("/api/sync/commit"))
      if (r["headers"].value("authorization", "") == "Bearer " + token_) out.push_back(Json::parse(body_of(r)));
    return out;
  }

  ScratchDir scratch_{"committer"};
  LocalDevice device_{scratch_.path / "data"};
  std::string user_;
  std::string token_;
  std::int64_t own_ = 0;
  std::optional<sync::IndexDb> index_;
};

TEST_F(Committer, AFileChangedAfterHashingIsLeftForTheNextPassAndTheRestIsCommitted) {
  auto changed = scratch_.path / "changed.txt";
  auto steady = scratch_.path / "steady.txt";
  write_file(changed, "yeni içerik");
  write_file(steady, "sabit");
  std::vector<PendingChange> pending{file(own_, "R/changed.txt", changed, "hashlenen içerik"),
                                     file(own_, "R/steady.txt", steady, "sabit")};
  auto done = sync::commit_pending(device_.app, *device_.state, *index_, pending, own_);
  ASSERT_TRUE(done.has_value()) << done.error();
  auto sent = commits();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0]["changes"].size(), 1u);
  EXPECT_EQ(sent[0]["changes"][0]["path"], "R/steady.txt");
  // The stored bytes are only ever those of their digest; the committed row keeps the pre-hash values.
  EXPECT_TRUE(service().requests("/api/sync/blocks/" + session::sha256_hex("hashlenen içerik")).empty());
  auto row = sync::idx_get(*index_, own_, "R/steady.txt");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->mtime, 1234);
  EXPECT_TRUE(row->version_id.has_value());
  EXPECT_FALSE(sync::idx_get(*index_, own_, "R/changed.txt").has_value());
  // The feed position is the puller's alone.
  std::lock_guard lock(device_.state->mutex);
  EXPECT_EQ(device_.state->inner.cfg.last_seq, 0);
}

// The blocks are read through the folder the scan held, and only from the file it listed: a folder put in
// the folder's place under its name, holding a link to another user's file with the hashed content, or a
// file put in the listed file's place, is never read; the change waits for the next pass.
TEST_F(Committer, BlocksAreReadOnlyFromTheListedFileInTheFolderTheScanHeld) {
  const std::string bytes = "paylaşılan belge";
  const auto folder = scratch_.path / "alt";
  const auto outside = scratch_.path / "kurban";
  write_file(folder / "belge.txt", bytes);
  write_file(outside / "belge.txt", bytes);
  write_file(folder / "yerine.txt", bytes);
  PendingChange moved = file(own_, "R/alt/belge.txt", folder / "belge.txt", bytes);
  PendingChange replaced = file(own_, "R/alt/yerine.txt", folder / "yerine.txt", bytes);
  replaced.blocks = {session::sha256_hex(bytes + "x")};  // a block of its own, so that it is read
  replaced.change.blocks = replaced.blocks;
  // A new file under the listed name (made before the old one goes, so that it is another inode).
  write_file(folder / "yerine.tmp", bytes + "x");
  std::filesystem::rename(folder / "yerine.tmp", folder / "yerine.txt");
  write_file(outside / "yerine.txt", bytes + "x");
  std::filesystem::rename(folder, scratch_.path / "alt-eski");
  std::filesystem::create_directory_symlink(outside, folder);

  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, outside.c_str(), IN_OPEN), 0);
  auto done = sync::commit_pending(device_.app, *device_.state, *index_, {moved, replaced}, own_);
  ASSERT_TRUE(done.has_value()) << done.error();
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "a file of the other user's folder was opened";
  ::close(watch);

  // The listed file was read where the folder went; the replaced one waits for the next pass.
  auto sent = commits();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0]["changes"].size(), 1u);
  EXPECT_EQ(sent[0]["changes"][0]["path"], "R/alt/belge.txt");
  EXPECT_TRUE(service().requests("/api/sync/blocks/" + session::sha256_hex(bytes + "x")).empty());
}

TEST_F(Committer, EachNamespaceIsItsOwnCommitAndAFailingOneAppliesNoResult) {
  PendingChange own = empty_file(own_, "R/f.txt", scratch_.path / "f.txt");
  PendingChange theirs = own;
  theirs.ns = 999999;  // no such device: the service refuses this group
  auto failed = sync::commit_pending(device_.app, *device_.state, *index_, {own, theirs}, own_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Cihaz bulunamadı");
  auto sent = commits();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0]["targetDeviceId"].is_null());
  EXPECT_EQ(sent[1]["targetDeviceId"], 999999);
  EXPECT_FALSE(sync::idx_get(*index_, own_, "R/f.txt").has_value());
  std::lock_guard lock(device_.state->mutex);
  EXPECT_EQ(device_.state->inner.status.state, "syncing");
}

TEST_F(Committer, AConflictForAPathAlreadyListedIsNotRecordedTwice) {
  service().fault(
      {{"path", "/api/sync/commit"},
       {"status", 200},
       {"body", Json{{"results",
                      Json::array({Json{{"path", "R/x"}, {"status", "conflict"}, {"nodeId", 5}, {"headVersionId", 8}},
                                   Json{{"path", "R/elsewhere"}, {"status", "conflict"}}})},
                     {"seq", 77}}},
       {"times", 2}});
  PendingChange p = empty_file(own_, "R/x", scratch_.path / "x");
  ASSERT_TRUE(sync::commit_pending(device_.app, *device_.state, *index_, {p}, own_).has_value());
  ASSERT_TRUE(sync::commit_pending(device_.app, *device_.state, *index_, {p}, own_).has_value());
  service().clear_faults();
  Json list = device_.run("sync_conflicts").value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["path"], "R/x");
  EXPECT_EQ(list[0]["nodeId"], 5);
  EXPECT_EQ(list[0]["versionId"], 0);
  EXPECT_EQ(list[0]["headVersionId"], 8);
  EXPECT_EQ(list[1]["path"], "R/elsewhere");  // no pending change, still recorded
  std::size_t conflict_events = 0;
  {
    std::lock_guard lock(device_.app.mutex);
    for (const auto& [name, payload] : device_.app.events) conflict_events += name == "sync:conflict" ? 1 : 0;
  }
  EXPECT_EQ(conflict_events, 2u);
  // A conflict without a node id is settled by the id 0 it was recorded with.
  ASSERT_TRUE(device_.run("sync_conflict_done", {{"nodeId", 0}}).has_value());
  EXPECT_EQ(device_.run("sync_conflicts").value().size(), 1u);
  std::lock_guard lock(device_.state->mutex);
  EXPECT_EQ(device_.state->inner.cfg.last_seq, 0);  // seq 77 of the answer does not move it
}

}  // namespace
}  // namespace ostrel::sync_testing
