#include "app/command_table.h"
#include "app/setup.h"
#include "app/shell_commands.h"
#include "base/dispatcher.h"
#include "session/state.h"
#include "test_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace ostrel {
namespace {

using testing::TestApp;

Result call(TestApp& app, const std::string& name, json args = json::object()) {
  static const Dispatcher d(command_table());
  std::optional<Result> out;
  EXPECT_TRUE(d.dispatch(testing::json_call(app, name, std::move(args)), [&](Result r) { out = std::move(r); }));
  return out.value_or(std::unexpected("no answer"));
}

TEST(ShellCommands, FixedAnswers) {
  TestApp app;
  struct Case {
    std::string cmd;
    json args;
    json expected;
  } cases[] = {
      {"android_move_to_back", {}, nullptr},
      {"android_manufacturer", {}, ""},
      {"android_open_app_settings", {}, nullptr},
      {"android_notif_request", {}, nullptr},
      {"android_notif_granted", {}, true},
      {"android_battery_status", {}, true},
      {"android_battery_exempt", {}, nullptr},
      {"android_bg_service", {{"enable", true}}, nullptr},
      {"android_bg_service", {{"enable", false}}, nullptr},
      {"android_storage_request", {}, nullptr},
      {"android_storage_granted", {}, true},
  };
  for (auto& c : cases) {
    auto r = call(app, c.cmd, c.args.is_null() ? json::object() : c.args);
    ASSERT_TRUE(r.has_value()) << c.cmd << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.cmd;
  }
}

TEST(ShellCommands, PlatformNamesTheBuildTarget) {
  TestApp app;
  auto r = call(app, "app_platform");
#if defined(__x86_64__)
  EXPECT_EQ(*r, "linux-x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(*r, "linux-aarch64");
#endif
}

TEST(ShellCommands, HostNameIsTheNodeName) {
  TestApp app;
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(*call(app, "app_hostname"), std::string(name));
}

TEST(ShellCommands, WindowAndExitRequestsReachTheApplication) {
  TestApp app;
  EXPECT_EQ(*call(app, "app_show"), nullptr);
  EXPECT_EQ(app.shows, 1);
  EXPECT_EQ(*call(app, "app_quit"), nullptr);
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
  EXPECT_EQ(*call(app, "app_restart"), nullptr);
  EXPECT_EQ(app.restarts, 1);
}

// A restart whose new process cannot be started answers why instead of null.
TEST(ShellCommands, AFailedRestartIsAnError) {
  TestApp app;
  app.restart_error = "restart failed: no such program";
  auto r = call(app, "app_restart");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "restart failed: no such program");
}

TEST(ShellCommands, DebugLinesGoToStandardErrorUnescaped) {
  TestApp app;
  for (auto [msg, expected] : {std::pair{"", "[zemlor-js] \n"}, std::pair{"a\nb \"q\"", "[zemlor-js] a\nb \"q\"\n"}}) {
    ::testing::internal::CaptureStderr();
    auto r = call(app, "dbg_log", json{{"msg", msg}});
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(err, expected);
  }
}

TEST(SetupHook, RegistersEachStateOnceAndKeepsTheFirst) {
  TestApp app;
  register_states(app);
  auto first = app.try_state<session::SyncState>();
  ASSERT_TRUE(first);
  register_states(app);
  EXPECT_EQ(app.try_state<session::SyncState>(), first);
  EXPECT_EQ(app.state<session::SyncState>().inner.status.state, "idle");
}

}  // namespace
}  // namespace ostrel
