/*
 * Downloads the small versions of a page on worker threads, one per client, while the puller walks
 * the page in order. Workers claim items in sequence through next_, at most kAheadWindow items
 * past the puller's position, and download outside the lock. The puller moves that position with
 * reached or take, which frees passed content and lets waiting workers go on. Item states,
 * position and stop flag are shared under mutex_, and one condition variable announces their
 * changes.
 */
#include "sync/fetch_ahead.h"

#include "sync/stop_link.h"
#include "sync/stream_digest.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::sync {
namespace {

constexpr std::size_t kRefusalBytes = 64 * 1024;

}  // namespace

FetchAhead::FetchAhead(std::vector<session::ServerClient> clients, std::vector<Wanted> wanted, std::stop_token stop)
    : clients_(std::move(clients)) {
  items_.reserve(wanted.size());
  for (const auto& w : wanted) items_.push_back(Item{w, State::Waiting, {}});
  // Registered before any worker starts: if stop was already requested, the callback runs right
  // here, and the workers find stopped_ set and leave.
  outer_.emplace(std::move(stop), [this] {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    halt_.request_stop();
  });
  if (items_.empty()) return;
  for (auto& client : clients_) workers_.emplace_back([this, &client] { work(client); });
}

FetchAhead::~FetchAhead() { hand_back(); }

std::vector<session::ServerClient> FetchAhead::hand_back() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  halt_.request_stop();
  // Workers hold references into clients_, so they must be joined before the vector is moved out.
  workers_.clear();  // joins; a request in flight ends soon after the stop
  outer_.reset();
  return std::move(clients_);
}

// Binary search, so items_ must stay sorted by position: with items at 3, 7 and 12 and reached_ at
// 7 it gives index 1, and workers may then start indexes up to 32.
std::size_t FetchAhead::first_unpassed() const {
  auto it = std::ranges::lower_bound(items_, reached_, {}, [](const Item& item) { return item.wanted.at; });
  return static_cast<std::size_t>(it - items_.begin());
}

void FetchAhead::drop_passed() {
  for (; dropped_ < items_.size() && items_[dropped_].wanted.at < reached_; ++dropped_) {
    // A passed item still Waiting or Running is left to its worker, which compares its position
    // with reached_ and marks it Failed.
    if (items_[dropped_].state != State::Done) continue;
    items_[dropped_].state = State::Failed;
    items_[dropped_].fetched = {};
  }
}

void FetchAhead::work(session::ServerClient& client) {
  const StopLink link(halt_.get_token());
  for (;;) {
    std::size_t k = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock,
                    [&] { return stopped_ || (next_ < items_.size() && next_ < first_unpassed() + kAheadWindow); });
      if (stopped_) return;
      k = next_++;
      if (items_[k].wanted.at < reached_) {
        items_[k].state = State::Failed;
        continue;
      }
      items_[k].state = State::Running;
    }
    // The body goes into a string of its announced length, hashed as it arrives. An answer longer than
    // that is broken off; the puller then fetches it in the ordinary way, which stops at the same size
    // and says so.
    const std::size_t announced =
        static_cast<std::size_t>(std::clamp<std::int64_t>(items_[k].wanted.size, 0, kAheadMaxBytes));
    Fetched fetched;
    StreamDigest digest;
    bool ok = false;
    std::size_t refused = 0;  // bytes of a refusal's body, read (up to a bound) to keep the connection
    auto on_head = [&](const http::Response& head) {
      ok = head.status >= 200 && head.status <= 299;
      if (ok) fetched.bytes.reserve(announced);
      return true;
    };
    auto on_chunk = [&](std::span<const char> chunk) {
      if (!ok) return (refused += chunk.size()) <= kRefusalBytes;
      // The subtraction cannot wrap, since bytes never grows past announced. With 5000 announced
      // and 4096 held, a chunk of 904 fits and one of 905 ends the transfer.
      if (chunk.size() > announced - fetched.bytes.size()) {
        ok = false;
        return false;
      }
      fetched.bytes.append(chunk.data(), chunk.size());
      digest.add(std::string_view(chunk.data(), chunk.size()));
      return true;
    };
    auto answer = client.send_streamed(
        link.get(fmt::format("/api/sync/versions/{}/download", items_[k].wanted.version_id)), on_head, on_chunk);
    ok = ok && answer.has_value();
    if (ok) fetched.digest = digest.finish();
    {
      std::lock_guard lock(mutex_);
      Item& item = items_[k];
      if (ok && item.wanted.at >= reached_) {
        item.fetched = std::move(fetched);
        item.state = State::Done;
      } else {
        item.state = State::Failed;
      }
    }
    changed_.notify_all();
  }
}

void FetchAhead::reached(std::size_t at) {
  {
    std::lock_guard lock(mutex_);
    if (at <= reached_) return;
    reached_ = at;
    drop_passed();
  }
  changed_.notify_all();
}

std::optional<FetchAhead::Fetched> FetchAhead::take(std::size_t at, std::int64_t version_id) {
  // Must come before the lock, as reached takes the same mutex. It also brings this item inside
  // the window, so a worker can start it.
  reached(at);
  std::unique_lock lock(mutex_);
  auto it = std::ranges::lower_bound(items_, at, {}, [](const Item& item) { return item.wanted.at; });
  if (it == items_.end() || it->wanted.at != at || it->wanted.version_id != version_id) return std::nullopt;
  changed_.wait(lock, [&] { return stopped_ || it->state == State::Done || it->state == State::Failed; });
  if (it->state != State::Done) return std::nullopt;
  it->state = State::Failed;  // taken: the puller holds the only copy now
  return std::move(it->fetched);
}

}  // namespace ostrel::sync
