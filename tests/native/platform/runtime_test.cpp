#include "platform/runtime.h"
#include "platform/text.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, PoolGrowsWhenEveryWorkerIsBusy) {
  // Eight tasks that wait for each other can only finish if eight workers run at once.
  constexpr int kTasks = 8;
  std::atomic<int> arrived{0};
  std::promise<void> all_done;
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    runtime::spawn([&] {
      ++arrived;
      while (arrived.load() < kTasks) std::this_thread::yield();
      if (++finished == kTasks) all_done.set_value();
    });
  }
  EXPECT_EQ(all_done.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_GE(runtime::worker_count(), static_cast<std::size_t>(kTasks));
}

TEST(Runtime, ABurstOfTasksGetsAWorkerEachThoughSomeWorkersWereIdle) {
  // Two workers are idle when eight tasks that wait for each other arrive at once: a woken worker is
  // still counted idle until it runs, so each task beyond the idle ones needs a worker of its own.
  // The two warm-up tasks meet, so that two workers ran them: a first task done before the second came
  // would leave its worker idle to take the second, and only one worker would exist.
  std::atomic<int> warmed{0};
  for (int i = 0; i < 2; ++i) {
    runtime::spawn([&] {
      ++warmed;
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (warmed.load() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    });
  }
  ASSERT_TRUE(testing::waited_for(
      "two idle workers", [&] { return warmed == 2 && runtime::idle_workers() >= 2; }, 10s));

  constexpr int kTasks = 8;
  std::atomic<int> arrived{0};
  std::atomic<int> met{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    runtime::spawn([&] {
      ++arrived;
      // Bounded, so that a starved task does not hold the test past its end.
      const auto end = std::chrono::steady_clock::now() + 3s;
      while (arrived.load() < kTasks && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      if (arrived.load() == kTasks) ++met;
      ++finished;
    });
  }
  ASSERT_TRUE(testing::waited_for(
      "the tasks to end", [&] { return finished == kTasks; }, 30s));
  EXPECT_EQ(met.load(), kTasks) << "tasks queued behind a busy worker while others waited for them";
}

TEST(Runtime, SignalStoresOnePermit) {
  runtime::Signal s;
  std::stop_source stop;
  s.notify();
  s.notify();
  EXPECT_TRUE(s.wait_for(0ms, stop.get_token()));
  EXPECT_FALSE(s.wait_for(20ms, stop.get_token()));  // the second notify added nothing
}

TEST(Runtime, WaitsEndOnStop) {
  runtime::Signal s;
  runtime::Channel<int> ch;
  std::stop_source stop;
  const auto waiter = static_cast<pid_t>(::syscall(SYS_gettid));
  // The stop comes once the wait below has blocked, so it is the stop that ends it.
  std::thread t([&] {
    EXPECT_TRUE(testing::waited_for(
        "the wait to block", [&] { return testing::thread_asleep(waiter); }, 10s, 1ms));
    stop.request_stop();
  });
  EXPECT_FALSE(s.wait(stop.get_token()));
  EXPECT_FALSE(ch.recv(stop.get_token()).has_value());
  EXPECT_FALSE(runtime::sleep_for(10s, stop.get_token()));
  t.join();
}

TEST(Runtime, ChannelKeepsOrderAcrossThreads) {
  runtime::Channel<int> ch;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) ch.send(i);
  });
  std::stop_source stop;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ch.recv(stop.get_token()), i);
  producer.join();
  EXPECT_FALSE(ch.try_recv().has_value());
}

TEST(Text, RepairUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xBC", "\xC3\xBC"},  // ü
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte replaced
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::repair_utf8(c.in), c.out);
    EXPECT_EQ(text::is_utf8(c.in), c.in == c.out);
  }
}

TEST(Text, TrimUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim("  a b \t\n"), "a b");
  EXPECT_EQ(text::trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space and ideographic space
  EXPECT_EQ(text::trim(" \n "), "");
  EXPECT_EQ(text::trim("ş"), "ş");
}

}  // namespace
}  // namespace ostrel
