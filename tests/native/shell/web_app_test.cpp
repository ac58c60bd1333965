// What the window shell reports before it has a page.

#include "app/command_table.h"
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

}  // namespace
}  // namespace ostrel::shell
