/*
 * Turns one posted text into a command with its arguments, or into the reason it is refused. The
 * nonce is checked before the command and arguments are looked at.
 */
#include "shell/bridge_message.h"

#include "platform/json_read.h"

namespace ostrel::shell {

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text, std::string_view nonce) {
  auto parsed = json_read::parse_ordered(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  json& message = *parsed;
  if (!message.is_object()) return std::unexpected(std::string("the message is not a JSON object"));
  auto given = message.find("nonce");
  // The type test must precede get_ref, which throws on a value that is no string.
  if (given == message.end() || !given->is_string() || given->get_ref<const std::string&>() != nonce)
    return std::unexpected(std::string("the message does not carry this run's nonce"));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::unexpected(std::string("\"cmd\" is not a text"));
  BridgeMessage out;
  out.cmd = std::move(cmd->get_ref<std::string&>());
  auto args = message.find("args");
  // An explicit null stays null; an absent "args" becomes {}.
  out.args = args == message.end() ? json::object() : std::move(*args);
  return out;
}

}  // namespace ostrel::shell
