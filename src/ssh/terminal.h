#pragma once
// Terminal sessions: one SSH connection with one pseudo-terminal shell each, pumped by a thread of its own
// that forwards output as `ssh://output` events and takes commands from the session's queue.
//
// Output goes to the page in events of up to kOutputEvent bytes, gathered for at most kOutputGather. Once
// the page has acknowledged output as written (ssh_ack) at least once, it is never more than kOutputWindow
// bytes ahead of what the page has acknowledged: a shell printing faster than the page's terminal can draw
// is held by the server, not queued in the window, so the page keeps answering and the end of the output
// is never dropped. A caller that never acknowledges reads at the channel's pace: holding its output back
// for an acknowledgement it does not know to send would stop its terminal for good.

#include "base/app.h"
#include "ssh/connection.h"
#include "ssh/state.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ssh {

inline constexpr std::size_t kOutputEvent = 32 * 1024;
inline constexpr std::size_t kOutputWindow = 1024 * 1024;
inline constexpr std::chrono::milliseconds kOutputGather{4};

// Bytes of a terminal's output, written as a JSON array of numbers 0 to 255 (as JSON text: a tree of one
// number per byte cost a flood many times more to build, write out and free than it took to arrive).
struct OutputBytes {
  std::string_view bytes;
};
json to_json(const OutputBytes& data);

// The payload of `ssh://output`: one piece of a session's output, in the order the channel gave it.
struct OutputPayload {
  std::string session_id;
  OutputBytes data;
};
json to_json(const OutputPayload& payload);

struct Cmd {
  enum class Kind { Write, Resize, Close };
  Kind kind = Kind::Write;
  std::string bytes;                 // Write
  std::uint32_t cols = 0, rows = 0;  // Resize
};

// The command queue of one session. The entry in SshState is its only sender; the session thread is its
// only receiver. Any thread may send; all members are guarded by `mutex`.
struct TerminalSession {
  TerminalSession();
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Queues the command and wakes the session thread. Returns false when the thread no longer receives.
  bool send(Cmd cmd);
  // The sender is gone (entry removed or replaced): the thread ends once the queue is empty.
  void drop_sender();
  // The page has written `bytes` more of the output (none: it only says it acknowledges from now on);
  // wakes the session thread when it waits for that.
  void acknowledge(std::uint64_t bytes);

  // For the session thread.
  enum class Next { Command, Empty, Closed };
  Next take(Cmd& out);
  void receiver_gone();
  // The bytes acknowledged since the last call.
  std::uint64_t take_acknowledged();
  // Whether the page has acknowledged anything yet: only then is output held back for it.
  bool paced();
  int wake_fd() const { return wake_fd_; }
  void clear_wake();

 private:
  std::mutex mutex_;
  std::deque<Cmd> queue_;
  bool sender_dropped_ = false;
  bool receiver_gone_ = false;
  std::uint64_t acknowledged_ = 0;
  bool paced_ = false;
  int wake_fd_ = -1;
};

struct TerminalArgs {
  std::string session_id;
  ConnectArgs connect;
  std::uint32_t cols = 80, rows = 24;
};

// Connects, opens the shell and starts the session thread; answers null or the user's text. A session
// already under the id is replaced: it ends, and its ending touches only its own entry.
std::expected<void, std::string> open_terminal(App& app, const TerminalArgs& args);

// The commands on a running session; texts as the terminal pane shows them.
std::expected<void, std::string> write_terminal(SshState& state, const std::string& session_id, std::string bytes);
void resize_terminal(SshState& state, const std::string& session_id, std::uint32_t cols, std::uint32_t rows);
void close_terminal(SshState& state, const std::string& session_id);
// The page has written `bytes` of the session's output. An unknown id is no error: the session may have
// ended while its last output was still being written.
void acknowledge_output(SshState& state, const std::string& session_id, std::uint64_t bytes);

// Ends every session (at shutdown). Answers their queues, each of which expires once its session's thread
// has closed the connection and ended.
std::vector<std::weak_ptr<TerminalSession>> close_all_terminals(SshState& state);

}  // namespace ostrel::ssh
