#include "base/session_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

using Table = SessionTable<std::shared_ptr<int>>;

TEST(SessionTable, PutFindReplaceAndTakeWithTheAreasText) {
  Table table("Redis oturumu bulunamadı");
  EXPECT_EQ(table.find("a"), std::unexpected(std::string("Redis oturumu bulunamadı")));
  auto first = std::make_shared<int>(1);
  EXPECT_FALSE(table.put("a", first));
  EXPECT_EQ(table.find("a"), first);

  // A second session under the same id replaces the first, which comes back to be released outside.
  auto second = std::make_shared<int>(2);
  auto replaced = table.put("a", second);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, first);
  EXPECT_EQ(table.find("a"), second);
  EXPECT_EQ(table.size(), 1u);

  // The old session ending on its own does not remove the new one.
  EXPECT_FALSE(table.take_if_same("a", first));
  EXPECT_EQ(table.find("a"), second);
  EXPECT_TRUE(table.take_if_same("a", second));
  EXPECT_EQ(table.find("a"), std::unexpected(std::string("Redis oturumu bulunamadı")));

  table.put("b", first);
  auto taken = table.take("b");
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, first);
  EXPECT_FALSE(table.take("b")) << "a closed session is gone";
  EXPECT_EQ(table.find("b"), std::unexpected(std::string("Redis oturumu bulunamadı")));
}

TEST(SessionTable, WithRunsOnTheHandleOrGivesTheText) {
  Table table("Oturum bulunamadı");
  EXPECT_EQ(table.with("x", [](auto& h) { return *h; }), std::unexpected(std::string("Oturum bulunamadı")));
  table.put("x", std::make_shared<int>(4));
  EXPECT_EQ(table.with("x", [](auto& h) { return *h * 2; }), 8);
  auto set = table.with("x", [](auto& h) { *h = 5; });
  EXPECT_TRUE(set);
  EXPECT_EQ(*table.find("x").value(), 5);
}

TEST(SessionTable, TakeAllEmptiesTheTableAndHandsEverySessionBack) {
  Table table("SFTP oturumu bulunamadı");
  for (int i = 0; i < 3; ++i) table.put("s" + std::to_string(i), std::make_shared<int>(i));
  auto all = table.take_all();
  ASSERT_EQ(all.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(all[static_cast<std::size_t>(i)].first, "s" + std::to_string(i));
    EXPECT_EQ(*all[static_cast<std::size_t>(i)].second, i);
  }
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.find("s1"), std::unexpected(std::string("SFTP oturumu bulunamadı")));
  EXPECT_TRUE(table.take_all().empty());
}

// Several threads open, find and close sessions at once: every open is found until its close, no id is
// lost or shared, and what is left is exactly what was not closed.
TEST(SessionTable, ConcurrentOpensFindsAndCloses) {
  Table table("Veritabanı oturumu bulunamadı");
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        auto handle = std::make_shared<int>(t * kEach + i);
        if (table.put(id, handle)) ++faults;  // ids are unique: nothing to replace
        auto found = table.find(id);
        if (!found || *found != handle) ++faults;
        if (i % 2 == 0) {
          auto taken = table.take(id);
          if (!taken || *taken != handle) ++faults;
          if (table.find(id)) ++faults;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kThreads * kEach / 2));
  std::set<int> left;
  for (auto& [id, handle] : table.take_all()) left.insert(*handle);
  EXPECT_EQ(left.size(), static_cast<std::size_t>(kThreads * kEach / 2));
  for (int value : left) EXPECT_EQ(value % 2, 1) << "only the sessions never closed remain";
}

// Threads that replace and close the same id leave at most one session, and every handle that left the
// table was handed back exactly once.
TEST(SessionTable, ConcurrentReplacementsHandEveryHandleBackOnce) {
  Table table("Oturum bulunamadı");
  constexpr int kThreads = 6;
  constexpr int kEach = 400;
  std::atomic<int> returned{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (table.put("shared", std::make_shared<int>(t))) ++returned;
        if (i % 3 == 0 && table.take("shared")) ++returned;
      }
    });
  for (auto& th : threads) th.join();
  const int remaining = static_cast<int>(table.take_all().size());
  EXPECT_LE(remaining, 1);
  EXPECT_EQ(returned.load() + remaining, kThreads * kEach);
}

}  // namespace
}  // namespace ostrel
