#pragma once
// Who this device is to the service: the operating system's machine identifier and the user's name.
// Both are read through one replaceable source, so that tests can run two devices in one process.

#include <functional>
#include <string>

namespace ostrel::machine {

struct Source {
  std::function<std::string()> machine_id;  // empty: the system's
  std::function<std::string()> user_name;   // empty: the system's
};

// The machine identifier: "/var/lib/dbus/machine-id", else "/etc/machine-id", trimmed of white space at
// both ends; "unknown-machine" when neither can be read. Thread-safe.
std::string machine_id();

// The user name: the environment's USER, else USERNAME when USER is unset or not UTF-8, else empty.
// Thread-safe.
std::string user_name();

// Replaces the source of either value for the rest of the process (or until the next call); a default
// Source restores the system's.
void set_source(Source source);

}  // namespace ostrel::machine
