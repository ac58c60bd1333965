#pragma once
// One running instance per user: the first launch listens on a Unix-domain socket in the per-user runtime
// folder; a later launch hands it its arguments and working directory and ends. A socket rather than
// D-Bus uniqueness, because the latter silently makes every launch a first instance without a session bus.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ostrel::shell::single_instance {

// What a later launch hands over: its arguments (program path first) and its working directory.
struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const HandOver&) const = default;
};

// "zemlor-ostrel-<uid>.sock" in XDG_RUNTIME_DIR when that is an absolute path, else in /tmp.
std::filesystem::path default_socket_path();
// The lock file beside the socket that serialises two first starts.
std::filesystem::path lock_path_for(const std::filesystem::path& socket);

// The wire form: the working directory, then each argument, each followed by a NUL byte.
std::string encode(const HandOver& hand_over);
// Empty when the bytes are not a complete message.
std::optional<HandOver> decode(std::string_view bytes);

struct Claim;

// The first instance's end of the socket. Accepts hand-overs on a thread of its own from the moment it
// exists; those that arrive before a callback is set are kept and delivered when it is set.
class Listener {
 public:
  using Callback = std::function<void(HandOver)>;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Sets the callback. It runs on the listener's thread, one hand-over at a time, in arrival order;
  // hand-overs kept from before run on the calling thread, inside this call.
  void on_hand_over(Callback callback);
  // Stops accepting, closes the socket and removes its file (only while the file is still the one this
  // listener bound), so that a new process can become the first instance. Idempotent.
  void release();
  const std::filesystem::path& path() const { return path_; }

 private:
  friend Claim claim(const std::filesystem::path&, const HandOver&);
  Listener(int fd, std::filesystem::path path);
  void serve(std::stop_token stop);
  void deliver(HandOver hand_over);

  int fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::mutex delivery_mutex_;  // held while a callback runs: keeps hand-overs in order
  std::mutex mutex_;           // guards callback_ and pending_
  Callback callback_;
  std::vector<HandOver> pending_;
  std::jthread thread_;
};

enum class Role {
  First,       // this process is the instance; `listener` is set unless the socket could not be made
  HandedOver,  // another instance took the hand-over and acknowledged it
  NoAnswer,    // another instance holds the socket but did not acknowledge the hand-over
};

struct Claim {
  Role role = Role::First;
  std::unique_ptr<Listener> listener;
  std::string error;  // why the socket could not be made, for a first instance without one
};

// Becomes the first instance or hands `mine` to the running one. The lock file makes connect-or-bind one
// step, so that two launches at once cannot both become first. A socket file that nobody listens on (left
// by a crash) is replaced. A lock or socket file of another user (possible in a shared temporary folder)
// is neither used nor removed, a link is never followed, and the lock is waited for at most 5 s: a lock
// someone else holds cannot hang the launch.
Claim claim(const std::filesystem::path& socket, const HandOver& mine);

// The process's own listener, kept from start-up until the single-instance service adopts it.
void keep(std::unique_ptr<Listener> listener);
Listener* kept();

}  // namespace ostrel::shell::single_instance
