#pragma once
// The processes of the voice tests: the stand-in service (stand_in.h, whose UDP voice server they talk
// to) and the headless command runner with its test-tone audio engine, driven over pipes.

#include "base/app.h"
#include "child_process.h"
#include "stand_in.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::voice_testing {

using Clock = std::chrono::system_clock;

using testing::Child;
using testing::StandIn;

// One command runner with the voice commands. Lines are read on a thread of their own and stamped with
// the wall clock when they arrive.
class Runner {
 public:
  Runner();
  ~Runner();
  // Sends the command and waits for its answer ({"ok", "value"} or {"ok", "error"}).
  json call(const std::string& cmd, const json& args = json::object(),
            std::chrono::seconds limit = std::chrono::seconds(30));

  struct Event {
    std::string name;
    json payload;
    Clock::time_point at;
    std::size_t index;
  };
  // The first event of the name from index `from` on that satisfies the predicate, within the limit.
  std::optional<Event> wait_event(const std::string& name, std::size_t from,
                                  const std::function<bool(const json&)>& match = {},
                                  std::chrono::milliseconds limit = std::chrono::seconds(15));
  // Every event so far of the name (all names when empty), from index `from` on.
  std::vector<Event> events(const std::string& name = {}, std::size_t from = 0);
  std::size_t mark();  // the index the next event will get

 private:
  std::unique_ptr<Child> child_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<json> answers_;
  std::vector<Event> events_;
  int next_id_ = 1;
  bool ended_ = false;
};

}  // namespace ostrel::voice_testing
