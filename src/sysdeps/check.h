#pragma once
// The answer of sysdeps_check: which media plug-ins are missing and how to install them.

#include "base/json.h"
#include "sysdeps/linux_probes.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::sysdeps {

struct SysDeps {
  bool ok = true;
  std::vector<std::string> missing;
  std::string distro;
  std::optional<std::string> install_cmd;  // "sudo sh -c '<command>'" for a known distribution
  bool can_install = false;
};

// Never fails: what cannot be read counts as absent.
SysDeps check(const linux_probes::Host& host);

// The record with its snake_case keys.
json to_json(const SysDeps& deps);

}  // namespace ostrel::sysdeps
