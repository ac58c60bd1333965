#pragma once
// The page's calls as they reach the script message handler: one JSON text {"cmd", "args", "nonce"}.
// Any frame can post to the handler, a sandboxed one included, so the text is read as hostile input.

#include "base/json.h"

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::shell {

struct BridgeMessage {
  std::string cmd;
  json args;  // an object when the page gave none
};

// The call in the text when it is a JSON object (nested at most as deep as the JSON reader allows) whose
// "nonce" is the text `nonce`, whose "cmd" is a text and whose "args", when present, is any value.
// Otherwise the reason it is refused; nothing here throws.
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text, std::string_view nonce);

}  // namespace ostrel::shell
