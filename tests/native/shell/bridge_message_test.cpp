/*
 * Checks how the text of a page's message becomes a command with arguments, or an error text. Each
 * case passes the raw text and the run's nonce to the parser and looks at the result it returns:
 * malformed input has to come back as an error value, and an accepted message has to keep its
 * arguments as sent.
 */
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

namespace ostrel::shell {
namespace {

// The messages below spell this value out in their raw strings, so a change here has to be
// repeated there.
constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";

TEST(BridgeMessage, HostileMessagesAreRefusedNotThrown) {
  // The brackets balance, so this is well-formed JSON and only its depth can be the reason for the
  // refusal.
  const std::string deep = std::string(300'000, '[') + std::string(300'000, ']');
  struct Case {
    const char* what;
    std::string text;
    std::string reason;
  };
  // The first case lacks a command as well, yet the nonce is what gets reported: it is checked
  // before "cmd".
  const Case cases[] = {
      {"a nonce that is a number", R"({"nonce":1})", "the message does not carry this run's nonce"},
      {"a nonce that is an object", R"({"nonce":{},"cmd":"app_platform"})",
       "the message does not carry this run's nonce"},
      {"another nonce", R"({"nonce":"x","cmd":"app_platform"})", "the message does not carry this run's nonce"},
      {"no nonce", R"({"cmd":"app_platform"})", "the message does not carry this run's nonce"},
      {"a command that is a number", R"({"nonce":"0123456789abcdef0123456789abcdef","cmd":7})",
       "\"cmd\" is not a text"},
      {"no command", R"({"nonce":"0123456789abcdef0123456789abcdef"})", "\"cmd\" is not a text"},
      {"an array", R"([1,2])", "the message is not a JSON object"},
      {"a bare text", R"("hello")", "the message is not a JSON object"},
      {"arguments nested 300,000 deep",
       R"({"nonce":"0123456789abcdef0123456789abcdef","cmd":"app_platform","args":)" + deep + "}",
       "JSON nested deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto message = parse_bridge_message(c.text, kNonce);
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error(), c.reason);
  }
  for (const char* text : {"", "not json", "{", "{\"nonce\":"}) {
    SCOPED_TRACE(text);
    auto message = parse_bridge_message(text, kNonce);
    ASSERT_FALSE(message);
    EXPECT_NE(message.error().find("parse error"), std::string::npos) << message.error();
  }
}

TEST(BridgeMessage, ACallCarriesItsCommandAndArguments) {
  auto with_args = parse_bridge_message(
      R"({"cmd":"dbg_log","args":{"msg":"hi"},"nonce":"0123456789abcdef0123456789abcdef"})", kNonce);
  ASSERT_TRUE(with_args) << with_args.error();
  EXPECT_EQ(with_args->cmd, "dbg_log");
  // The inner pair starts with a string, so the braces build the object {"msg":"hi"} and not an
  // array.
  EXPECT_EQ(with_args->args, json({{"msg", "hi"}}));

  auto without_args =
      parse_bridge_message(R"({"cmd":"app_platform","nonce":"0123456789abcdef0123456789abcdef"})", kNonce);
  ASSERT_TRUE(without_args) << without_args.error();
  // Left-out arguments become an empty object, which does not compare equal to null.
  EXPECT_EQ(without_args->args, json::object());

  // Arguments of the wrong type reach the dispatcher, which answers with its own refusal texts.
  auto odd_args =
      parse_bridge_message(R"({"cmd":"dbg_log","args":[1],"nonce":"0123456789abcdef0123456789abcdef"})", kNonce);
  ASSERT_TRUE(odd_args) << odd_args.error();
  EXPECT_EQ(odd_args->args, json::array({1}));
}

}  // namespace
}  // namespace ostrel::shell
