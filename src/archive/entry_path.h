#pragma once
// The name of an archive entry taken apart into the folder names it leads through, with what it would
// do to a destination folder: start at the file-system root, climb above the destination, or stay inside.

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::archive {

struct EntryPath {
  // The components that remain below the destination after "", "." and ".." were resolved; a ".."
  // that would climb above the destination is dropped here and recorded in climbs.
  std::vector<std::string> parts;
  bool absolute = false;    // the name begins with "/"
  bool climbs = false;      // some ".." leads above the destination
  bool has_dotdot = false;  // some part is "..", whether or not it climbs above the destination
  bool has_nul = false;     // a NUL byte, which no file name can hold
};

// Splits a "/"-separated entry name. "a/../b" stays inside and gives {"b"}.
EntryPath split_entry_name(std::string_view name);

// The parts joined with "/".
std::string join_parts(const std::vector<std::string>& parts);

}  // namespace ostrel::archive
