#pragma once
// The command dispatcher: looks a call's name up in the command table, runs its handler on the main
// thread or on the task runtime, and answers exactly once through the reply.

#include "base/command.h"

#include <functional>
#include <span>

namespace ostrel {

// Receives the answer of one handled call. The dispatcher calls it on the main thread for main-thread
// commands and on a worker for task commands; the window shell moves it to the GTK thread itself.
using Reply = std::function<void(Result)>;

class Dispatcher {
 public:
  // The rows must outlive the dispatcher (the command table is static). Names must be unique.
  explicit Dispatcher(std::span<const CommandRow> rows);

  // Returns false, without touching the call or the reply, when no row has that name.
  bool dispatch(Call call, Reply reply) const;

  // The row of the exact name, or null. Allocates nothing: the length picks a small group of candidates.
  const CommandRow* find(std::string_view name) const;

  std::span<const CommandRow> rows() const { return rows_; }

  static constexpr std::size_t kMinName = 7;
  static constexpr std::size_t kMaxName = 25;

 private:
  std::span<const CommandRow> rows_;
  // by_length_[n] lists the rows whose name has n bytes.
  std::vector<const CommandRow*> by_length_[kMaxName + 1];
};

// "Command {} not found"
std::string command_not_found(std::string_view name);

// Runs a handler and turns an escaping exception into an error text, so that none crosses the boundary.
Result run_handler(const CommandRow& row, Call& call);

}  // namespace ostrel
