#pragma once
// The small versions of a feed page fetched ahead of the puller, on a few connections of their own, while
// the puller applies the changes before them in order. A first sync of many small files otherwise waits
// for one round trip to the service per file, the service and this device taking turns. Only the bytes
// and their digests come ahead (hashed on the fetching thread, so that the puller's own thread does less
// per file): where a file goes, the checks against the local file and the index row, the temporary
// file, the hash check, the rename and the row all stay with the puller, in the page's order.

#include "session/client.h"
#include "session/hashing.h"

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::sync {

// Versions up to this size are fetched ahead, held in memory until the puller takes them.
inline constexpr std::int64_t kAheadMaxBytes = 1 << 20;
// How many versions past the puller's position may be fetched or held at once.
inline constexpr std::size_t kAheadWindow = 32;
// Connections that fetch ahead, each with at most one request in flight.
inline constexpr std::size_t kAheadLinks = 4;

class FetchAhead {
 public:
  struct Wanted {
    std::size_t at = 0;  // position of the change in its page; increasing
    std::int64_t version_id = 0;
    std::int64_t size = 0;  // announced by the change: a longer answer is not taken
  };

  // Starts one worker per client. Stops (and so aborts its requests) when `stop` is asked or it is destroyed.
  FetchAhead(std::vector<session::ServerClient> clients, std::vector<Wanted> wanted, std::stop_token stop);
  ~FetchAhead();
  FetchAhead(const FetchAhead&) = delete;
  FetchAhead& operator=(const FetchAhead&) = delete;

  // A version's content as a 2xx answer gave it, and its digests.
  struct Fetched {
    std::string bytes;
    session::HashResult digest;
  };

  // The content of version `version_id` for the change at `at`; waits while it is on its way. Nothing
  // when it was not wanted ahead or its fetch failed in any way: the caller fetches it itself then, and
  // meets (and reports) whatever made it fail. Moves the puller's position to `at`.
  std::optional<Fetched> take(std::size_t at, std::int64_t version_id);

  // The puller is at the change at `at`: what was fetched for earlier changes is dropped and the window
  // moves on.
  void reached(std::size_t at);

  // Stops the workers and gives their clients back, so that the next page fetches ahead over the same
  // kept-alive connections instead of opening new ones. Nothing is fetched after this.
  std::vector<session::ServerClient> hand_back();

 private:
  enum class State { Waiting, Running, Done, Failed };
  struct Item {
    Wanted wanted;
    State state = State::Waiting;
    Fetched fetched;
  };

  void work(session::ServerClient& client);
  // With mutex_ held: the index of the first item at or past the puller's position; the freeing of what
  // the puller passed over.
  std::size_t first_unpassed() const;
  void drop_passed();

  std::vector<session::ServerClient> clients_;
  std::vector<Item> items_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;     // the next item a worker starts
  std::size_t reached_ = 0;  // the puller's position in the page
  std::size_t dropped_ = 0;  // items before this one are passed and hold nothing
  bool stopped_ = false;
  std::stop_source halt_;
  std::optional<std::stop_callback<std::function<void()>>> outer_;
  std::vector<std::jthread> workers_;
};

}  // namespace ostrel::sync
