/*
 * Answers each query from a replaceable function when one is set, otherwise from the system's
 * files or environment. The mutex guards the shared source, and queries hold it only while copying
 * a function out.
 */
#include "platform/machine_id.h"

#include "platform/text.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace ostrel::machine {
namespace {

std::mutex source_mutex;
Source current;

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

std::string system_machine_id() {
  for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"})
    if (auto content = read_file(path)) return std::string(text::trim(*content));
  return "unknown-machine";
}

std::string system_user_name() {
  for (const char* name : {"USER", "USERNAME"}) {
    const char* value = std::getenv(name);
    if (value && text::is_utf8(value)) return value;
  }
  return std::string();
}

}  // namespace

std::string machine_id() {
  std::function<std::string()> read;
  {
    // The call below runs with the mutex free: a source function that calls back into this module
    // would otherwise deadlock, and a slow one would hold up other threads.
    std::lock_guard lock(source_mutex);
    read = current.machine_id;
  }
  return read ? read() : system_machine_id();
}

std::string user_name() {
  std::function<std::string()> read;
  {
    std::lock_guard lock(source_mutex);
    read = current.user_name;
  }
  return read ? read() : system_user_name();
}

void set_source(Source source) {
  std::lock_guard lock(source_mutex);
  // Both functions change under one lock; an empty one sends its query to the system.
  current = std::move(source);
}

}  // namespace ostrel::machine
