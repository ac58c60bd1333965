// Fuzz target: the ignore-rule parser and matcher on arbitrary lines. The input's first line is a path
// to test; the rest is an ignore file. Every line is also tried as a glob against the path.
// fuzz-links: ostrel::platform

#include "platform/ignore_matcher.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::ignore;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto nl = input.find('\n');
  std::string_view path = input.substr(0, nl);
  std::string_view rules = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  Matcher matcher;
  matcher.add_text(rules);
  matcher.ignored(path, Kind::File);
  matcher.ignored(path, Kind::Directory);
  for (std::string_view rest = rules; !rest.empty();) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    glob_valid(line);
    glob_match(line, path);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
