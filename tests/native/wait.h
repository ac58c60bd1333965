#pragma once
// Waiting in tests for something to happen: the condition is polled until it holds or the deadline
// passes, and the caller fails with what it waited for. Tests never sleep to let something happen;
// they wait for it here, and they show that something did NOT happen only after a later event proves
// the moment for it has passed.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace ostrel::testing {

// Polls `holds` every `every` until it answers true or `within` has passed; answers whether it held
// (asked once more at the deadline, so a slow last step still counts).
template <class Predicate>
bool wait_until(Predicate&& holds, std::chrono::milliseconds within,
                std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (holds()) return true;
    std::this_thread::sleep_for(every);
  }
  return holds();
}

// The same, as an assertion: ASSERT_TRUE(waited_for("the file is written", [&] { ... }, 5s)).
template <class Predicate>
::testing::AssertionResult waited_for(const std::string& what, Predicate&& holds, std::chrono::milliseconds within,
                                      std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  if (wait_until(holds, within, every)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited " << within.count() << " ms for " << what
                                       << ", and it did not happen";
}

// Whether the thread `tid` of this process is asleep (blocked in a wait), as the kernel reports it: a
// test that must act only once another thread waits asks this instead of guessing a time.
inline bool thread_asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');  // the state follows the name, which may hold spaces
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

}  // namespace ostrel::testing
