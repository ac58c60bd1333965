// What the window shell reports before it has a page, and the script that hands the page an event.

#include "app/command_table.h"
#include "base/json_text.h"
#include "shell/web_app.h"

#include <gtest/gtest.h>

namespace ostrel::shell {
namespace {

// Nothing can receive an event before the first page of the application's origin is there (or while a
// page is being replaced), and emit says so instead of claiming a delivery.
TEST(WebAppEvents, AnEventWithoutAPageIsReportedUndelivered) {
  static const Dispatcher dispatcher(command_table());
  WebApp app(Options{}, dispatcher);
  EXPECT_FALSE(app.emit("updater://progress", json{{"rid", 1}, {"event", "Finished"}}));
  app.set_page_live(false);
  EXPECT_FALSE(app.emit("deep-link://new-url", json::array({"zemlor:x"})));
}

TEST(WebAppEvents, OnlyTheApplicationsOwnOriginCountsAsItsPage) {
  static const Dispatcher dispatcher(command_table());
  WebApp app(Options{}, dispatcher);
  EXPECT_TRUE(app.is_own_uri("zemlor://localhost/"));
  EXPECT_TRUE(app.is_own_uri("zemlor://localhost"));
  EXPECT_FALSE(app.is_own_uri("zemlor://localhost.evil/"));
  EXPECT_FALSE(app.is_own_uri("http://127.0.0.1:5173/"));
}

// The page's event entry gets the event's name and the payload's JSON text as a string: the text is the
// payload's JSON exactly, whatever characters the payload holds; a payload already written as JSON text
// goes as it is, and one whose bytes are not UTF-8 arrives made valid rather than not at all.
TEST(WebAppEvents, TheEventArgumentsCarryThePayloadsTextExactly) {
  struct Case {
    const char* what;
    json payload;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"an object", json{{"session_id", "s1"}, {"data", {121, 13, 10}}}, R"({"session_id":"s1","data":[121,13,10]})"},
      {"quotes, backslashes and line breaks", json("a\"b\\c\nd\u0001"), R"("a\"b\\c\nd\u0001")"},
      {"non-ASCII and line separators", json("ç\u2028ğ"), "\"ç\u2028ğ\""},
      {"invalid UTF-8, replaced", json(std::string("x\xffy")), "\"x\uFFFDy\""},
      {"JSON text as it is", json_text({'{', '"', 'k', '"', ':', '[', '1', ']', '}'}), R"({"k":[1]})"},
      {"JSON text as a member", json{{"id", "a\"b"}, {"data", json_text({'[', '7', ']'})}},
       R"({"id":"a\"b","data":[7]})"},
      {"JSON text that is not UTF-8", json_text({'"', 'a', 0xff, 'b', '"'}), "\"a\uFFFDb\""},
  };
  for (const auto& c : cases) {
    GVariant* arguments = g_variant_ref_sink(event_arguments("ssh://output", c.payload));
    const char* name = nullptr;
    const char* text = nullptr;
    ASSERT_TRUE(g_variant_lookup(arguments, "name", "&s", &name)) << c.what;
    ASSERT_TRUE(g_variant_lookup(arguments, "payload", "&s", &text)) << c.what;
    EXPECT_STREQ(name, "ssh://output") << c.what;
    EXPECT_EQ(std::string(text), c.text) << c.what;
    g_variant_unref(arguments);
  }
}

}  // namespace
}  // namespace ostrel::shell
