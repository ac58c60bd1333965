#pragma once
// The stand-in service shared by the tests of this program (started on first use), and names that no
// other test of the run has taken.

#include "processes.h"

#include <string>

namespace ostrel::sync_testing {

Service& service();

// The base with a suffix unique in this run (user names on the shared service).
std::string unique_name(const std::string& base);

}  // namespace ostrel::sync_testing
