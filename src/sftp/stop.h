#pragma once
// Stopping a transfer that the page started: the page names each stoppable transfer by an id of its own
// and may ask to stop it at any time, even before it began. Any thread may call any member.

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostrel::sftp {

// The answer of a transfer that was stopped.
inline constexpr const char* kTransferStopped = "İndirme durduruldu";

// One transfer's stop. The transfer looks at `stopped` between its requests. So that a stop also ends a
// wait that no answer would end, the transfer attaches the socket of a connection that it alone uses
// (a stop shuts it down, which ends that connection) and a wake for a wait it is in.
class TransferStop {
 public:
  void stop();
  bool stopped() const { return stopped_; }
  // While attached, a stop shuts this socket down; one attached after the stop is shut at once.
  void attach(int socket);
  // After this returns, no stop touches the socket any more.
  void detach();
  // While set, a stop calls `wake` too (outside this object's lock).
  void on_stop(std::function<void()> wake);

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;  // guards socket_ and wake_
  int socket_ = -1;
  std::function<void()> wake_;
};

// The stoppable transfers by their ids.
class TransferStops {
 public:
  // The stop of a transfer that begins under `id`; already stopped when a stop for the id came first.
  std::shared_ptr<TransferStop> begin(const std::string& id);
  // The transfer ended; a newer transfer under the same id stays.
  void end(const std::string& id, const std::shared_ptr<TransferStop>& stop);
  // Stops the transfer under `id`, or the one that begins under it next.
  void stop(const std::string& id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TransferStop>> running_;
  // Stops asked for ids that named no running transfer, the latest few: a stop may overtake its
  // transfer's start, and ids of ended transfers are never used again.
  std::deque<std::string> early_;
};

}  // namespace ostrel::sftp
