#pragma once
// The containment rule for paths and folder names that arrive from outside (the service, an archive):
// they are joined below a local folder only when they cannot name a place outside it. The rule is
// checked on the text before joining, because joining an absolute path replaces the base.

#include <string_view>

namespace ostrel::rel_path {

// Whether a "/"-separated relative path stays below the folder it is joined to: not empty, no NUL byte,
// no leading "/", and no component that is empty, "." or ".." (so no doubled or trailing "/" either).
bool is_contained(std::string_view path);

// Whether one folder name can be joined as a single component: not empty, not "." or "..", and free of
// "/" and NUL.
bool is_single_name(std::string_view name);

}  // namespace ostrel::rel_path
