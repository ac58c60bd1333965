// The nesting-limited JSON reader over arbitrary bytes: whatever it accepts can be printed and copied
// without running out of stack, and nothing it refuses throws.
// fuzz-links: ostrel::platform

#include "platform/json_read.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto plain = ostrel::json_read::parse(text)) {
    auto copy = *plain;
    (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (auto ordered = ostrel::json_read::parse_ordered(text, 8)) {
    (void)ordered->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return 0;
}
