/*
 * Checks the SQLite index of synced files: opening and upgrading index.db, storing rows by
 * namespace and relative path, grouping writes in a batch, and the helpers that handle block lists
 * and turn local paths into relative ones. The database tests open a connection with db() under
 * dir_, write with idx_put and read back through the idx_ functions. Where those functions cannot
 * show the schema or produce a damaged row, the tests send raw SQL through handle() or a
 * connection of their own. The last two tests need no database.
 */
#include "sync/index.h"

#include "scratch_dir.h"

#include <algorithm>
#include <set>

namespace ostrel::sync {
namespace {

using IndexTest = testing::ScratchTest;

// The modification time is derived from the size, so a test can tell that both were replaced:
// row(6, "h2") carries the time 60.
IndexRow row(std::int64_t size, std::string hash, std::optional<std::int64_t> version = std::nullopt,
             std::optional<std::string> blocks = std::nullopt) {
  return IndexRow{size, size * 10, std::move(hash), version, std::move(blocks)};
}

// Runs the SQL and returns the values as one text, each followed by "|" and with NULL spelled out.
// Rows are not separated from each other, and an error is not reported: the text then holds what
// was collected before it.
std::string exec_text(sqlite3* handle, const char* sql) {
  std::string out;
  sqlite3_exec(
      handle, sql,
      [](void* data, int n, char** values, char**) {
        // sqlite3_exec takes a plain function pointer, so the lambda cannot capture and the string
        // arrives through the user pointer.
        auto* text = static_cast<std::string*>(data);
        for (int i = 0; i < n; ++i) *text += (values[i] ? values[i] : "NULL") + std::string("|");
        // Any other value would make sqlite3_exec stop after this row.
        return 0;
      },
      &out, nullptr);
  return out;
}

// Drops the row contents and the order, so that tests compare only which paths were found.
std::set<std::string> rels(const std::vector<std::pair<std::string, IndexRow>>& rows) {
  std::set<std::string> out;
  for (const auto& [rel, r] : rows) out.insert(rel);
  return out;
}

TEST_F(IndexTest, OpenCreatesFolderFileAndWal) {
  // None of the three folder levels below dir_ is created by the test, so db() has to make them
  // all.
  auto index = db(dir_ / "a" / "b" / "sync");
  ASSERT_TRUE(index.has_value()) << index.error();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "a" / "b" / "sync" / "index.db"));
  EXPECT_EQ(exec_text(index->handle(), "PRAGMA journal_mode"), "wal|");
  // Compares names and order of the columns, so adding a column to the table means changing this
  // text too.
  EXPECT_EQ(exec_text(index->handle(), "SELECT group_concat(name) FROM pragma_table_info('files')"),
            "ns,rel,size,mtime,hash,version_id,node_id,blocks,ctime|");
}

TEST_F(IndexTest, OpenFailuresCarryTheirText) {
  write("plain", "a file where the folder should be");
  // A regular file stands where a parent folder is needed, and the system's own message is passed
  // on.
  auto not_folder = db(dir_ / "plain" / "sync");
  ASSERT_FALSE(not_folder.has_value());
  EXPECT_EQ(not_folder.error(), std::make_error_code(std::errc::not_a_directory).message());

  // SQLite opens a file lazily and reads its header with the first statement. The failure
  // therefore shows up after sqlite3_open has succeeded, and db() still has to report it.
  write("garbage/index.db", std::string(8192, 'x'));
  auto not_db = db(dir_ / "garbage");
  ASSERT_FALSE(not_db.has_value());
  EXPECT_EQ(not_db.error(), "file is not a database");
}

TEST_F(IndexTest, OldIndexGainsBlocksAndChangeTimeColumnsAndCurrentStaysAsItIs) {
  {
    // Builds an index with the older table by hand, lacking blocks and ctime, and closes it before
    // db() opens the same file.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "index.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE files (ns INTEGER NOT NULL, rel TEXT NOT NULL, size INTEGER, mtime INTEGER, "
                           "hash TEXT, version_id INTEGER, node_id INTEGER, PRIMARY KEY(ns, rel));"
                           "INSERT INTO files VALUES (7, 'Docs/a', 3, 30, 'h', 11, 21);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  // The first round adds the columns, the second finds them in place. SQLite refuses to add a
  // column that exists, so an upgrade that did not look first would fail in round two.
  for (int open = 0; open < 2; ++open) {
    auto index = db(dir_);
    ASSERT_TRUE(index.has_value()) << index.error();
    auto got = idx_get(*index, 7, "Docs/a");
    ASSERT_TRUE(got.has_value());
    // The upgrade has to keep the rows: the size and version inserted above are still there, and
    // the new column reads as nothing.
    EXPECT_EQ(got->size, 3);
    EXPECT_EQ(got->version_id, 11);
    EXPECT_EQ(got->blocks, std::nullopt);
    EXPECT_EQ(exec_text(index->handle(), "SELECT count(*) FROM pragma_table_info('files') WHERE name='blocks'"), "1|");
    // The inode's change time too; the old row has none, so its file is hashed again by the next scan.
    EXPECT_EQ(exec_text(index->handle(), "SELECT count(*) FROM pragma_table_info('files') WHERE name='ctime'"), "1|");
    EXPECT_EQ(got->ctime, std::nullopt);
  }
}

TEST_F(IndexTest, UpsertReplacesContentAndKeepsWhatTheWriterDoesNotKnow) {
  auto index = db(dir_);
  ASSERT_TRUE(index.has_value());
  idx_put(*index, 1, "Docs/a.txt", row(5, "h1", 100, "b1,b2"), 500);
  // A writer without version, node or block list: the stored ones stay, content fields are new.
  idx_put(*index, 1, "Docs/a.txt", row(6, "h2"), std::nullopt);
  auto got = idx_get(*index, 1, "Docs/a.txt");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size, 6);
  EXPECT_EQ(got->mtime, 60);
  EXPECT_EQ(got->hash, "h2");
  EXPECT_EQ(got->version_id, 100);
  EXPECT_EQ(got->blocks, "b1,b2");
  // The returned row does not show its node id, so the lookup by node is what proves that 500
  // outlived the write without one.
  auto by_node = idx_get_by_node(*index, 1, 500);
  ASSERT_TRUE(by_node.has_value());
  EXPECT_EQ(by_node->first, "Docs/a.txt");

  // Known values replace the stored ones.
  idx_put(*index, 1, "Docs/a.txt", row(7, "h3", 101, "b3"), 501);
  got = idx_get(*index, 1, "Docs/a.txt");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->version_id, 101);
  EXPECT_EQ(got->blocks, "b3");
  // The node id moved from 500 to 501 with the last write, so the old id must no longer lead to
  // this row.
  EXPECT_FALSE(idx_get_by_node(*index, 1, 500).has_value());
  EXPECT_TRUE(idx_get_by_node(*index, 1, 501).has_value());

  // Namespaces are apart; a deleted row is gone.
  EXPECT_FALSE(idx_get(*index, 2, "Docs/a.txt").has_value());
  idx_del(*index, 1, "Docs/a.txt");
  EXPECT_FALSE(idx_get(*index, 1, "Docs/a.txt").has_value());
  idx_del(*index, 1, "Docs/a.txt");  // deleting nothing is no error
}

TEST_F(IndexTest, ListByPrefixUsesSqliteLike) {
  auto index = db(dir_);
  ASSERT_TRUE(index.has_value());
  // The names sit close to the edges: "Docs2/a" shares the letters but not the folder, "docs/a"
  // differs in case, and "Dxcs/a" fits only when "_" is a wildcard.
  for (const char* rel : {"Docs", "Docs/a", "Docs/b/c", "Docs2/a", "docs/a", "Dxcs/a", "Other/x"}) {
    idx_put(*index, 1, rel, row(1, "h"));
  }
  // Same folder name in another namespace; it must not turn up in the lists below.
  idx_put(*index, 2, "Docs/z", row(1, "h"));
  struct Case {
    const char* prefix;
    std::set<std::string> rels;
  };
  // A prefix finds the row of exactly that name plus everything below it. Trailing slashes are
  // ignored for the rows below but not for the exact name, so "Docs/" loses the row "Docs". LIKE
  // ignores ASCII case, which brings in "docs/a", and takes "_" as any one character. "D_cs"
  // therefore finds "Dxcs/a" but not the row "Docs", whose name is compared literally.
  const Case cases[] = {
      {"Docs", {"Docs", "Docs/a", "Docs/b/c", "docs/a"}},
      {"Docs/", {"Docs/a", "Docs/b/c", "docs/a"}},
      {"Docs//", {"Docs/a", "Docs/b/c", "docs/a"}},
      {"D_cs", {"Docs/a", "Docs/b/c", "docs/a", "Dxcs/a"}},
      {"Nothing", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rels(idx_list_prefix(*index, 1, c.prefix)), c.rels) << c.prefix;
}

TEST_F(IndexTest, RowsThatCannotBeReadAreNothing) {
  auto index = db(dir_);
  ASSERT_TRUE(index.has_value());
  idx_put(*index, 1, "Docs/good", row(1, "h"), 9);
  // Raw SQL is needed here because the row() helper always supplies a size and a hash.
  ASSERT_EQ(
      sqlite3_exec(index->handle(),
                   "INSERT INTO files (ns, rel, size, mtime, hash, node_id) VALUES (1, 'Docs/nohash', 1, 1, NULL, 9);"
                   "INSERT INTO files (ns, rel, size, mtime, hash) VALUES (1, 'Docs/nosize', NULL, 1, 'h');",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  EXPECT_FALSE(idx_get(*index, 1, "Docs/nohash").has_value());
  EXPECT_FALSE(idx_get(*index, 1, "Docs/nosize").has_value());
  // A row that cannot be read is left out of the list and does not spoil the rest.
  EXPECT_EQ(rels(idx_list_prefix(*index, 1, "Docs")), std::set<std::string>{"Docs/good"});
}

TEST_F(IndexTest, TwoRowsWithOneNodeGiveOne) {
  auto index = db(dir_);
  ASSERT_TRUE(index.has_value());
  idx_put(*index, 1, "A/x", row(1, "h"), 77);
  idx_put(*index, 1, "B/x", row(2, "h"), 77);
  auto got = idx_get_by_node(*index, 1, 77);
  ASSERT_TRUE(got.has_value());
  // Node ids are not unique in the table, and which of the two rows comes back is left open, so
  // callers must not rely on either.
  EXPECT_TRUE(got->first == "A/x" || got->first == "B/x") << got->first;
}

// A first sync looks every new file up by its node id: a scan of the table each time made it quadratic.
TEST_F(IndexTest, LookupByNodeSearchesAnIndexAlsoInAnOlderFile) {
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "index.db").c_str(), &raw), SQLITE_OK);
    // Used here just to run the statement. This table has no index on node_id, so db() has to add
    // one to an existing file.
    exec_text(raw,
              "CREATE TABLE files (ns INTEGER NOT NULL, rel TEXT NOT NULL, size INTEGER, mtime INTEGER, "
              "hash TEXT, version_id INTEGER, node_id INTEGER, PRIMARY KEY(ns, rel));");
    sqlite3_close(raw);
  }
  auto index = db(dir_);
  ASSERT_TRUE(index.has_value()) << index.error();
  // The query plan is readable text that names the columns a search is narrowed by, so the check
  // does not depend on timing.
  const std::string plan = exec_text(
      index->handle(),
      "EXPLAIN QUERY PLAN SELECT rel, size, mtime, hash, version_id, blocks FROM files WHERE ns=1 AND node_id=2");
  // Searched by both columns: the primary key alone (ns, then every rel of it) still visits every row.
  EXPECT_NE(plan.find("node_id=?"), std::string::npos) << plan;
  // SQLite writes SCAN when it visits a whole table or index and SEARCH when it goes to a subset.
  EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
}

TEST_F(IndexTest, BatchCommitsOnceAndRollsBackWhenDropped) {
  // Two connections to one file: in WAL mode the reader can go on reading the last committed state
  // while the writer has a transaction open.
  auto writer = db(dir_);
  auto reader = db(dir_);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(reader.has_value());
  {
    IndexBatch batch(*writer);
    for (int i = 0; i < 1000; ++i) idx_put(*writer, 1, "R/f" + std::to_string(i), row(i, "h"));
    // Not committed yet: another connection does not see the rows.
    EXPECT_FALSE(idx_get(*reader, 1, "R/f0").has_value());
    EXPECT_TRUE(batch.commit());
  }
  EXPECT_EQ(idx_list_prefix(*reader, 1, "R").size(), 1000u);
  {
    // This batch leaves its scope without commit(), so its destructor has to undo both the delete
    // and the insert.
    IndexBatch batch(*writer);
    idx_del(*writer, 1, "R/f0");
    idx_put(*writer, 1, "R/new", row(1, "h"));
  }
  EXPECT_TRUE(idx_get(*reader, 1, "R/f0").has_value());
  EXPECT_FALSE(idx_get(*reader, 1, "R/new").has_value());
}

TEST_F(IndexTest, MovedConnectionKeepsWorking) {
  auto opened = db(dir_);
  ASSERT_TRUE(opened.has_value());
  IndexDb index = std::move(*opened);
  idx_put(index, 1, "a", row(1, "h"));
  // Moved twice, with the emptied objects still alive. Each move has to take the handle away from
  // its source, or the connection would be closed again when the source is destroyed.
  IndexDb other = std::move(index);
  EXPECT_TRUE(idx_get(other, 1, "a").has_value());
}

TEST(IndexBlocks, TextAndList) {
  // Empty pieces are dropped, so doubled or trailing commas do no harm. In the other direction an
  // empty list becomes nothing, not an empty text.
  EXPECT_EQ(split_blocks("h1,,h2,"), (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(split_blocks(""), std::vector<std::string>{});
  EXPECT_EQ(split_blocks(",,"), std::vector<std::string>{});
  EXPECT_EQ(join_blocks({"h1", "h2"}), "h1,h2");
  EXPECT_EQ(join_blocks({}), std::nullopt);
}

TEST(IndexToRel, PathsInTheNamespace) {
  struct Case {
    const char* kind;
    const char* local;
    const char* rel_path;
    std::string path;
    std::optional<std::string> rel;
  };
  // The local folder is cut off at a piece boundary and rel_path put in its place:
  // "/home/u/Docs/a/b.txt" becomes "Docs/a/b.txt", while "/home/u/Docs2/x" is outside. The root
  // itself answers with rel_path exactly as given, even with its trailing slash. Backslashes count
  // as separators in the result, and a byte that is not valid UTF-8 becomes the replacement
  // character. A file root answers for its own path and nothing below it.
  const std::vector<Case> cases = {
      {"dir", "/home/u/Docs", "Docs", "/home/u/Docs/a/b.txt", "Docs/a/b.txt"},
      {"dir", "/home/u/Docs", "Docs", "/home/u/Docs", "Docs"},
      {"dir", "/home/u/Docs", "Docs", "/home/u/Docs/", "Docs"},
      {"dir", "/home/u/Docs", "Docs", "/home/u/Docs2/x", std::nullopt},
      {"dir", "/home/u/Docs", "Docs", "/home/u/Other/x", std::nullopt},
      {"dir", "/home/u/Docs", "Docs", "/home/u", std::nullopt},
      {"dir", "/home/u/Docs", "Docs/", "/home/u/Docs/a/b.txt", "Docs/a/b.txt"},
      {"dir", "/home/u/Docs", "Docs/", "/home/u/Docs", "Docs/"},
      {"dir", "/home/u/Docs/", "Docs", "/home/u//Docs//a/b.txt", "Docs/a/b.txt"},
      {"dir", "/home/u/Docs", "Docs", "/home/u/Docs/a\\b.txt", "Docs/a/b.txt"},
      {"dir", "/home/u/Docs", "Docs", "/home/u/Docs/x/y\\z\\w.txt", "Docs/x/y/z/w.txt"},
      // A backslash that makes a piece empty, "." or "..": no path to send.
      {"dir", "/home/u/Docs", "Docs", "/home/u/Docs/..\\..\\up.txt", std::nullopt},
      {"dir", "/home/u/Docs", "Docs", "/home/u/Docs/a/b\\..\\..\\c.txt", std::nullopt},
      {"dir", "/home/u/Docs", "Docs", "/home/u/Docs/\\x.txt", std::nullopt},
      {"dir", "/home/u/Docs", "Docs", "/home/u/Docs/x\\", std::nullopt},
      {"dir", "/home/u/Docs", "Docs", "/home/u/Docs/x\\.\\y", std::nullopt},
      {"dir", "/home/u/Docs", "Docs", "/home/u/Docs/..x\\y..", "Docs/..x/y.."},
      {"dir", "/home/u/Docs", "Docs", std::string("/home/u/Docs/bad\xff.txt"), "Docs/bad\xEF\xBF\xBD.txt"},
      {"dir", "/home/u/Docs", "Belgeler/İş", "/home/u/Docs/x", "Belgeler/İş/x"},
      {"file", "/home/u/notes.txt", "notes.txt", "/home/u/notes.txt", "notes.txt"},
      {"file", "/home/u/notes.txt", "notes.txt", "/home/u//notes.txt", "notes.txt"},
      {"file", "/home/u/notes.txt", "notes.txt", "/home/u/notes.txt2", std::nullopt},
      {"file", "/home/u/notes.txt", "notes.txt", "/home/u/notes.txt/x", std::nullopt},
      {"file", "/home/u/notes.txt", "notes.txt", "/home/u/other.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_rel(c.kind, c.local, c.rel_path, c.path), c.rel) << c.kind << " " << c.local << " " << c.path;
  }
}

}  // namespace
}  // namespace ostrel::sync
