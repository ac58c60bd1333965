/*
 * Indexes the command rows by name length at construction, then routes each call through that
 * index. A main-thread row replies before dispatch returns, while a task row carries the call and
 * reply into a spawned task. Either way run_handler produces the Result.
 */
#include "base/dispatcher.h"

#include "platform/runtime.h"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

namespace ostrel {

Dispatcher::Dispatcher(std::span<const CommandRow> rows) : rows_(rows) {
  for (const auto& row : rows_) {
    if (row.name.size() < kMinName || row.name.size() > kMaxName)
      throw std::logic_error(fmt::format("command name length out of range: {}", row.name));
    // Sees only the rows indexed so far, so the second of two equal names throws.
    if (find(row.name)) throw std::logic_error(fmt::format("duplicate command: {}", row.name));
    by_length_[row.name.size()].push_back(&row);
  }
}

const CommandRow* Dispatcher::find(std::string_view name) const {
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  for (const CommandRow* row : by_length_[name.size()]) {
    // The bucket guarantees equal lengths, so memcmp stays within both names.
    if (std::memcmp(row->name.data(), name.data(), name.size()) == 0) return row;
  }
  return nullptr;
}

Result run_handler(const CommandRow& row, Call& call) {
  // Must precede the handler, because Call::lookup checks each key against it.
  call.declared = row.args;
  try {
    return row.handler(call);
  } catch (const std::exception& e) { return std::unexpected(std::string(e.what())); } catch (...) {
    return std::unexpected(fmt::format("command {} failed", row.name));
  }
}

bool Dispatcher::dispatch(Call call, Reply reply) const {
  const CommandRow* row = find(call.name);
  if (!row) return false;
  if (row->runs == Runs::Main) {
    reply(run_handler(*row, call));
    return true;
  }
  runtime::spawn([row, call = std::move(call), reply = std::move(reply)]() mutable { reply(run_handler(*row, call)); });
  return true;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace ostrel
