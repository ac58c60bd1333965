// The puller's reading of the feed: pages of 500 with `more`, strict decoding of a page, failures that
// end the pull without moving the position, and feed paths that must not reach outside their folder.

#include "puller_fixture.h"

#include "sync/node_change.h"

namespace ostrel::sync_testing {
namespace {

namespace fs = std::filesystem;

// Calls the decoder directly, with no fixture or service: one page with every member filled, one
// with the optional members left out or null, then a table of bodies that must fail. Unknown
// members are tolerated at both levels, as `extra` in the change and `other` in the page show.
TEST(PullerDecode, AcceptsTheDocumentedPageAndRefusesEveryMalformedOne) {
  const std::string change =
      R"({"id":7,"deviceId":3,"path":"a/b.txt","kind":"file","versionId":9,"size":12,"hash":"ab","isDeleted":false,)"
      R"("hasConflict":true,"authorDeviceId":4,"seq":21,"extra":"ignored"})";
  auto page = sync::decode_changes(R"({"changes":[)" + change + R"(],"more":true,"seq":21,"other":1})");
  // ASSERT rather than EXPECT, because the lines below dereference the page and index its first
  // change.
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->changes.size(), 1u);
  const auto& c = page->changes[0];
  EXPECT_EQ(std::tie(c.id, c.device_id, c.path, c.kind, c.seq),
            std::make_tuple(7, 3, std::string("a/b.txt"), std::string("file"), 21));
  EXPECT_EQ(c.version_id, 9);
  EXPECT_EQ(c.size, 12);
  EXPECT_EQ(c.hash, "ab");
  EXPECT_TRUE(c.has_conflict);
  EXPECT_FALSE(c.is_deleted);
  EXPECT_EQ(c.author_device_id, 4);
  EXPECT_TRUE(page->more);
  EXPECT_EQ(page->seq, 21);

  // Optional members may be absent or null (the flags only absent).
  auto lean = sync::decode_changes(
      R"({"changes":[{"id":1,"deviceId":2,"path":"p","kind":"dir","versionId":null,"hash":null,"seq":3}],"more":false,"seq":3})");
  ASSERT_TRUE(lean) << lean.error();
  // A null `versionId` must come out as an empty optional, not as 0. An absent `isDeleted` reads
  // as false.
  EXPECT_FALSE(lean->changes[0].version_id);
  EXPECT_FALSE(lean->changes[0].is_deleted);
  EXPECT_TRUE(lean->changes[0].is_dir());

  // The smallest change that decodes. The malformed changes below are mostly this one with a
  // single defect, so a refusal points at that defect.
  const std::string ok = R"({"id":1,"deviceId":2,"path":"p","kind":"file","seq":3})";
  // The number beyond 64 bits is 2^63, one more than the largest signed 64-bit value, so it must
  // be refused rather than wrapped or rounded. The last three bodies break the outer shape: a
  // change that is no object, a root that is no object, and text that is no JSON.
  const char* refused[] = {
      R"({"changes":[],"seq":3})",                                 // no `more`
      R"({"changes":[],"more":false})",                            // no `seq`
      R"({"more":false,"seq":3})",                                 // no `changes`
      R"({"changes":[],"more":false,"more":true,"seq":3})",        // a member twice
      R"({"changes":[],"more":"no","seq":3})",                     // wrong type
      R"({"changes":[],"more":false,"seq":3.5})",                  // a fraction
      R"({"changes":[],"more":false,"seq":9223372036854775808})",  // beyond 64 bits
      R"({"changes":{},"more":false,"seq":3})",
      R"({"changes":[{"id":1,"deviceId":2,"path":"p","kind":"file"}],"more":false,"seq":3})",  // change without seq
      R"({"changes":[{"id":1,"id":1,"deviceId":2,"path":"p","kind":"file","seq":3}],"more":false,"seq":3})",  // a
                                                                                                              // member
                                                                                                              // twice
      R"({"changes":[{"id":"1","deviceId":2,"path":"p","kind":"file","seq":3}],"more":false,"seq":3})",
      R"({"changes":[{"id":1,"deviceId":2,"path":7,"kind":"file","seq":3}],"more":false,"seq":3})",
      R"({"changes":[{"id":1,"deviceId":2,"path":"p","kind":"file","isDeleted":null,"seq":3}],"more":false,"seq":3})",
      R"({"changes":[{"id":1,"deviceId":2,"path":"p","kind":"file","hasConflict":1,"seq":3}],"more":false,"seq":3})",
      R"({"changes":[{"id":1,"deviceId":2,"path":"p","kind":"file","versionId":1.5,"seq":3}],"more":false,"seq":3})",
      R"({"changes":[7],"more":false,"seq":3})",
      R"([])",
      R"(not json)",
  };
  for (const char* body : refused) {
    // The body is printed on failure because the entries have no names of their own.
    auto decoded = sync::decode_changes(body);
    ASSERT_FALSE(decoded) << body;
    EXPECT_TRUE(decoded.error().starts_with("error decoding response body")) << decoded.error();
  }
  // The control for the table: the unspoiled change in the same page shape is accepted, so the
  // refusals do not come from the shared parts.
  EXPECT_TRUE(sync::decode_changes(R"({"changes":[)" + ok + R"(],"more":false,"seq":3})"));
}

TEST_F(PullerTest, ReadsPagesOf500UntilMoreIsFalseAndStoresEachPosition) {
  // Read before seeding, since the first request must ask from the position held before these
  // changes.
  const auto start = last_seq();
  Json last;
  // 1001 changes make pages of 500, 500 and 1, so the third page holds a single entry and the loop
  // has to follow `more` twice.
  for (int i = 0; i < 1001; ++i)
    last = seed({{"deviceId", own_}, {"path", "Belgeler/K" + std::to_string(i)}, {"kind", "dir"}});
  service().forget_requests();
  ASSERT_TRUE(pull());
  auto pages = requested("/api/sync/changes");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], "/api/sync/changes?since=" + std::to_string(start) + "&limit=500");
  const auto end = last["entry"]["seq"].get<std::int64_t>();
  // Two full pages cover the first 1000 changes. The seqs run without gaps here, so the third
  // request starts one below the seq of the last change.
  EXPECT_EQ(pages[2], "/api/sync/changes?since=" + std::to_string(end - 1) + "&limit=500");
  EXPECT_EQ(last_seq(), end);
  EXPECT_EQ(saved_last_seq(), end);
  // K0 comes from the first page and K1000 from the last, so both ends of the feed were applied.
  // The `Belgeler/` prefix of the feed path maps to `root_` itself.
  EXPECT_TRUE(fs::is_directory(root_ / "K0"));
  EXPECT_TRUE(fs::is_directory(root_ / "K1000"));
}

TEST_F(PullerTest, AnEmptyPageWithMoreStillMovesOnAndALowerSeqReplacesThePosition) {
  // Two canned pages, each used once and in the order they were added. The first is empty but says
  // `more` with seq 40, so the second request must ask from 40.
  service().fault({{"method", "GET"},
                   {"path", "/api/sync/changes"},
                   {"status", 200},
                   {"times", 1},
                   {"body", {{"changes", Json::array()}, {"more", true}, {"seq", 40}}}});
  // Seq 2 lies below the 40 just reached. The position is taken from the page as given, not as the
  // larger of the two, so it must end at 2.
  service().fault({{"method", "GET"},
                   {"path", "/api/sync/changes"},
                   {"status", 200},
                   {"times", 1},
                   {"body", {{"changes", Json::array()}, {"more", false}, {"seq", 2}}}});
  service().forget_requests();
  ASSERT_TRUE(pull());
  auto pages = requested("/api/sync/changes");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1], "/api/sync/changes?since=40&limit=500");
  EXPECT_EQ(last_seq(), 2);
  EXPECT_EQ(device_.state->inner.status.last_seq, 2);
}

TEST_F(PullerTest, UnreadablePagesAndFailedRequestsEndThePullWithoutMovingThePosition) {
  // One real pull first, so that the position compared in the loop comes from an applied change.
  seed_own("Belgeler/once.txt", "önce");
  ASSERT_TRUE(pull());
  const auto position = last_seq();
  // `fault` holds only what differs between cases; the loop adds the method and path. `text` need
  // only occur somewhere in the error.
  struct Case {
    Json fault;
    std::string text;
  };
  // The first two bodies carry seq 99, which would show up if a position were taken from a page
  // that failed to decode. For a 500 answer, a readable `error` member becomes the message; the
  // deeply nested one gives only the status.
  const Case cases[] = {
      {{{"status", 200}, {"body", {{"changes", Json::array()}, {"seq", 99}}}}, "error decoding response body"},
      {{{"status", 200}, {"body", "{\"changes\":[],\"more\":false,\"more\":false,\"seq\":99}"}},
       "error decoding response body"},
      {{{"status", 500}, {"body", {{"error", "Sunucu bozuldu"}}}}, "Sunucu bozuldu"},
      {{{"cut", true}}, "error sending request"},
      // A hostile service: a change nested 300,000 levels deep (a parser that recursed would overflow
      // the stack on every start), the same as an error answer, and a page larger than a JSON answer may be.
      {{{"status", 200}, {"generate", {{"kind", "deep"}, {"size", 300000}, {"wrap", "changes"}}}},
       "error decoding response body"},
      {{{"status", 500}, {"generate", {{"kind", "deep"}, {"size", 300000}}}}, "HTTP 500"},
      {{{"status", 200}, {"generate", {{"kind", "huge"}, {"size", 40 << 20}}}}, "request or response body error"},
  };
  for (const auto& c : cases) {
    Json rule = c.fault;
    rule["method"] = "GET";
    rule["path"] = "/api/sync/changes";
    service().fault(rule);
    auto pulled = pull();
    // Cleared before the assertions, because these rules set no `times` and an ASSERT leaves the
    // test at once.
    service().clear_faults();
    ASSERT_FALSE(pulled) << rule.dump();
    EXPECT_NE(pulled.error().find(c.text), std::string::npos) << pulled.error();
    EXPECT_EQ(last_seq(), position);
    EXPECT_EQ(saved_last_seq(), position);
  }
  // With the faults gone the next pull succeeds, so no failure above leaves the puller stuck.
  EXPECT_TRUE(pull());
}

TEST_F(PullerTest, HostileFeedPathsStayInsideTheirFolders) {
  mirror_other();
  const std::string digest(64, 'a');
  const Json hostile[] = {
      {{"deviceId", own_}, {"path", "Belgeler/../../kacak.txt"}},
      {{"deviceId", own_}, {"path", "Belgeler/../Belgeler2/x"}},
      {{"deviceId", own_}, {"path", "/etc/kacak.txt"}},
      {{"deviceId", other_}, {"path", "../kacak.txt"}},
      {{"deviceId", other_}, {"path", "/tmp/kacak.txt"}},
      {{"deviceId", other_}, {"path", "a/../../kacak.txt"}},
      {{"deviceId", other_}, {"path", "a//b"}},
      {{"deviceId", other_}, {"path", ""}},
  };
  std::int64_t id = 800000;
  // A harmless file whose version and hash the hostile file entries borrow. Their content
  // therefore exists, and a refusal has to come from the path.
  auto bytes = seed({{"path", "zararsiz.txt"}, {"contentBase64", base64("zararsız")}});
  for (const auto& h : hostile) {
    Json entry = h;
    // Every entry gets its own id, 800001 to 800016: each of the eight paths is sent once as a
    // file and once as a folder.
    entry["id"] = ++id;
    entry["kind"] = "file";
    entry["versionId"] = bytes["versionId"];
    entry["hash"] = bytes["hash"];
    seed_raw(entry);
    entry["id"] = ++id;
    entry["kind"] = "dir";
    seed_raw(entry);
  }
  // The pull as a whole must succeed: a bad path is passed over and does not end it.
  ASSERT_TRUE(pull());
  EXPECT_FALSE(fs::exists(home_.path / "kacak.txt"));
  EXPECT_FALSE(fs::exists(home_.path.parent_path() / "kacak.txt"));
  EXPECT_FALSE(fs::exists(mirror_root_ / "kacak.txt"));
  EXPECT_FALSE(fs::exists(home_.path / "Belgeler2"));
  EXPECT_FALSE(fs::exists(root_ / "kacak.txt"));
  // The harmless file arrives in the same pull, which shows that the missing files above are not
  // just the result of nothing being applied.
  EXPECT_EQ(read_file(mirror_root_ / "oteki-makine" / "zararsiz.txt"), "zararsız");

  // A device slug that is not one plain folder name places nothing at all.
  {
    // The inner block releases the mutex before `pull()` runs, which could otherwise block if it
    // needs the same one.
    std::lock_guard lock(device_.state->mutex);
    // With `..` as the folder name, the file would land beside the mirror root instead of inside
    // it.
    device_.state->inner.slugs[other_] = "..";
  }
  seed({{"path", "slugdan.txt"}, {"contentBase64", base64("x")}});
  ASSERT_TRUE(pull());
  EXPECT_FALSE(fs::exists(home_.path / "slugdan.txt"));
  EXPECT_FALSE(fs::exists(mirror_root_ / "slugdan.txt"));
}

TEST_F(PullerTest, TargetsBehindASymbolicLinkAreRefused) {
  ScratchDir outside("outside");
  // The link sits inside the synced folder but points out of it, so a path such as
  // `Belgeler/x/yeni` looks harmless as text and only the file system shows where it leads.
  fs::create_symlink(outside.path, root_ / "x");
  seed({{"deviceId", own_}, {"path", "Belgeler/x"}, {"kind", "dir"}});
  seed_own("Belgeler/x/.bashrc", "kötü niyet");
  seed({{"deviceId", own_}, {"path", "Belgeler/x/yeni"}, {"kind", "dir"}});
  // Holds the same bytes as the version seeded next, so a difference in content cannot be what
  // keeps it from the deletion that follows.
  write_file(outside.path / "duran.txt", "dokunulmaz");
  seed_own("Belgeler/x/duran.txt", "dokunulmaz");
  seed({{"deviceId", own_}, {"path", "Belgeler/x/duran.txt"}, {"delete", true}});
  // Deleting the folder entry must neither empty the link's target nor remove the link.
  seed({{"deviceId", own_}, {"path", "Belgeler/x"}, {"kind", "dir"}, {"delete", true}});
  // An ordinary file seeded last, to show that the refusals before it do not stop later changes.
  seed_own("Belgeler/icerde.txt", "içeride");
  ASSERT_TRUE(pull());
  EXPECT_FALSE(fs::exists(outside.path / ".bashrc"));
  EXPECT_FALSE(fs::exists(outside.path / "yeni"));
  EXPECT_EQ(read_file(outside.path / "duran.txt"), "dokunulmaz");
  // `is_symlink` looks at the link itself, whereas `exists` follows it, so this fails if the link
  // was replaced by a real folder.
  EXPECT_TRUE(fs::is_symlink(root_ / "x"));
  EXPECT_EQ(read_file(root_ / "icerde.txt"), "içeride");
}

}  // namespace
}  // namespace ostrel::sync_testing
