/*
 * Checks how a Dispatcher built over a table of CommandRow entries finds a row by name, runs its
 * handler and hands back a Result. Most calls go through run(), which turns the callback style of
 * dispatch into one value to assert on; the ArgumentDecoding tests skip the dispatcher and read
 * arguments straight from a Call. The fixture uses the application's real command table, while the
 * order, declared-key and exception tests build small tables of their own to control the handlers.
 */
#include "app/command_table.h"
#include "app/setup.h"
#include "base/dispatcher.h"
#include "platform/runtime.h"
#include "test_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glib.h>

#include <future>

namespace ostrel {
namespace {

using ::testing::HasSubstr;
using testing::TestApp;

// The two members encode three outcomes: handled false means no row took the call, handled true
// with an empty result means no answer came within 30 seconds, and a filled result holds the
// handler's value or error text.
struct Answer {
  bool handled;
  std::optional<Result> result;
};

// Dispatches on this thread and, for task commands, waits for the worker's answer.
Answer run(const Dispatcher& d, Call call) {
  // The promise is shared with the callback because a worker may answer after the wait has timed
  // out and this function has returned; a promise on the stack would be gone by then.
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  bool handled = d.dispatch(std::move(call), [promise](Result r) { promise->set_value(std::move(r)); });
  // Leaves before the wait, so a name no row handles doesn't cost 30 seconds.
  if (!handled) return {false, std::nullopt};
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {true, std::nullopt};
  return {true, future.get()};
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { register_states(app); }
  TestApp app;
  Dispatcher dispatcher{command_table()};
};

TEST_F(DispatcherTest, EveryRowIsFoundByItsExactNameAndNoOther) {
  // With an empty table the loop below would check nothing and still pass.
  ASSERT_FALSE(dispatcher.rows().empty());
  for (const auto& row : dispatcher.rows()) {
    // Compares addresses: find must return the very row held by rows(), not an equal copy.
    EXPECT_EQ(dispatcher.find(row.name), &row) << row.name;
    std::string upper(row.name);
    // app_show becomes App_show, which must miss. A name starting with a digit or underscore would
    // stay unchanged, be found, and fail here.
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    EXPECT_EQ(dispatcher.find(upper), nullptr) << upper;
    EXPECT_GE(row.name.size(), Dispatcher::kMinName);
    EXPECT_LE(row.name.size(), Dispatcher::kMaxName);
  }
}

TEST_F(DispatcherTest, NamesOutsideTheTableAreNotHandled) {
  // The near misses are a changed case, a dropped last letter, a trailing space and the longest
  // name plus one character (26 instead of 25), besides the empty name.
  struct Case {
    std::string name;
  } cases[] = {{"App_show"}, {"app_sho"}, {"abcdef"}, {"android_open_app_settingsX"}, {""}, {"app_show "}};
  for (const auto& c : cases) {
    auto a = run(dispatcher, testing::json_call(app, c.name));
    EXPECT_FALSE(a.handled) << c.name;
  }
  EXPECT_EQ(command_not_found("App_show"), "Command App_show not found");
}

TEST_F(DispatcherTest, ShortestAndLongestNamesAreDispatched) {
  for (std::string name : {"dbg_log", "android_open_app_settings"}) {
    // dbg_log needs a string msg to succeed; the other command gets an empty object.
    json args = name == "dbg_log" ? json{{"msg", "length check"}} : json::object();
    auto a = run(dispatcher, testing::json_call(app, name, args));
    ASSERT_TRUE(a.handled) << name;
    ASSERT_TRUE(a.result && a.result->has_value()) << name;
  }
}

TEST_F(DispatcherTest, ArgumentDecodingTexts) {
  // The payload is either JSON or raw bytes, so one list covers both forms of a call.
  struct Case {
    std::string cmd;
    std::variant<json, Bytes> payload;
    std::string expected;  // empty: success
  } cases[] = {
      {"android_bg_service", json::object(),
       "invalid args `enable` for command `android_bg_service`: command android_bg_service missing required key "
       "enable"},
      {"android_bg_service", json{{"enable", "x"}},
       "invalid args `enable` for command `android_bg_service`: type must be boolean, but is string"},
      {"android_bg_service", json{{"enable", nullptr}},
       "invalid args `enable` for command `android_bg_service`: type must be boolean, but is null"},
      {"android_bg_service", json{{"enable", false}}, ""},
      {"android_bg_service", Bytes{1, 2},
       "invalid args `enable` for command `android_bg_service`: command android_bg_service expected a value for key "
       "enable but the IPC call used a bytes payload"},
      {"app_platform", Bytes{1, 2}, ""},  // no payload parameters: runs normally
      {"dbg_log", json{{"msg", 5}}, "invalid args `msg` for command `dbg_log`: type must be string, but is number"},
  };
  for (auto& c : cases) {
    Call call = testing::json_call(app, c.cmd);
    // Replaces the payload json_call built, which is how the Bytes cases get in.
    call.payload = c.payload;
    auto a = run(dispatcher, std::move(call));
    // A refused argument still counts as handled: the error text arrives as the answer, not as an
    // unknown command.
    ASSERT_TRUE(a.handled && a.result) << c.cmd;
    if (c.expected.empty()) EXPECT_TRUE(a.result->has_value()) << c.cmd << ": " << a.result->error();
    else EXPECT_EQ((a.result->has_value() ? std::string("<ok>") : a.result->error()), c.expected) << c.cmd;
  }
}

TEST(ArgumentDecoding, WholeNumbersAreRangeChecked) {
  TestApp app;
  // Decodes on a Call that went through no Dispatcher, so no row's declared keys are involved.
  auto port = [&](json v) {
    Call c = testing::json_call(app, "net_tcp_ping", json{{"port", v}});
    return c.arg<std::uint16_t>("port");
  };
  EXPECT_EQ(port(443).value_or(0), 443);
  EXPECT_EQ(port(65535).value_or(0), 65535);
  ASSERT_FALSE(port(70000).has_value());  // nlohmann would wrap this to 4464
  EXPECT_THAT(port(70000).error(),
              HasSubstr("invalid args `port` for command `net_tcp_ping`: invalid value: integer `70000`"));
  // A plain cast would turn -1 into 65535 and 1.5 into 1, both valid ports, so decoding has to
  // refuse them itself.
  EXPECT_FALSE(port(-1).has_value());
  EXPECT_FALSE(port(1.5).has_value());
  EXPECT_THAT(port("443").error(), HasSubstr("type must be number, but is string"));

  // The big value is 2^64 - 1, above the int64 maximum; a bare conversion would give -1. The -5
  // fits int64 but no unsigned type.
  Call c = testing::json_call(app, "x_command", json{{"big", 18446744073709551615ull}, {"neg", -5}});
  EXPECT_FALSE(c.arg<std::int64_t>("big").has_value());
  EXPECT_EQ(c.arg<std::int64_t>("neg").value_or(0), -5);
  EXPECT_FALSE(c.arg<std::uint32_t>("neg").has_value());
}

TEST(ArgumentDecoding, NullCountsAsAbsentForOptionalArguments) {
  TestApp app;
  Call c = testing::json_call(app, "x_command", json{{"password", nullptr}, {"db", 3}});
  auto missing = c.opt<std::string>("username");
  auto null = c.opt<std::string>("password");
  // opt has two layers: the outer one says decoding succeeded, the inner one whether a value was
  // there. Both keys must succeed and be empty.
  ASSERT_TRUE(missing && null);
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(null->has_value());
  EXPECT_EQ(c.opt<int>("db")->value_or(0), 3);
  EXPECT_FALSE(c.opt<std::string>("db").has_value());  // present but of the wrong type still fails
}

// A task command answers through its worker; two main-thread calls answer in call order.
TEST(DispatcherOrder, MainThreadCallsAnswerInOrderAndTaskCallsOnAWorker) {
  // Static so that the captureless handler can write it. The read at the end is ordered after the
  // worker's write because run() has by then received the result that handler returned.
  static std::thread::id handler_thread;
  static constexpr CommandRow rows[] = {
      {"test_main", Runs::Main, [](Call& c) -> Result { return c.arg<int>("n").value_or(-1); }, "n"},
      {"test_task", Runs::Task,
       [](Call&) -> Result {
         handler_thread = std::this_thread::get_id();
         return "done";
       },
       ""},
  };
  Dispatcher d(rows);
  TestApp app;
  std::vector<int> order;
  // Nothing waits here, and order is filled without a lock: main-thread calls must have answered
  // by the time the loop ends, giving 0 to 4.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(d.dispatch(testing::json_call(app, "test_main", json{{"n", i}}),
                           [&](Result r) { order.push_back(r->get<int>()); }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  auto a = run(d, testing::json_call(app, "test_task"));
  ASSERT_TRUE(a.result);
  // The first star opens the optional, the second the Result.
  EXPECT_EQ(**a.result, "done");
  EXPECT_TRUE(handler_thread != std::this_thread::get_id());
}

// A row's declared keys bind its handler: reading a key the row does not declare, or declares with the
// other optionality, fails the call instead of silently reading it.
TEST(DispatcherArgs, AHandlerReadsOnlyTheKeysItsRowDeclares) {
  // In the key list a trailing ? marks an optional key, so "path ext?" allows arg on path and opt
  // on ext. The second row declares dest but reads path; the third declares path optional but
  // reads it as required.
  static constexpr CommandRow rows[] = {
      {"test_args", Runs::Main,
       [](Call& c) -> Result {
         OSTREL_TRY(auto path, c.arg<std::string>("path"));
         OSTREL_TRY(auto ext, c.opt<std::string>("ext"));
         return path + ext.value_or("");
       },
       "path ext?"},
      {"test_undeclared", Runs::Main, [](Call& c) -> Result { return c.arg<std::string>("path"); }, "dest"},
      {"test_optional", Runs::Main, [](Call& c) -> Result { return c.arg<std::string>("path"); }, "path?"},
  };
  Dispatcher d(rows);
  TestApp app;
  auto ok = run(d, testing::json_call(app, "test_args", json{{"path", "a"}, {"ext", ".b"}}));
  ASSERT_TRUE(ok.result && *ok.result) << (ok.result ? ok.result->error() : "no answer");
  EXPECT_EQ(**ok.result, "a.b");
  for (const char* name : {"test_undeclared", "test_optional"}) {
    // Both calls do supply path, so the failure can only come from the row's declaration.
    auto bad = run(d, testing::json_call(app, name, json{{"path", "a"}}));
    ASSERT_TRUE(bad.result) << name;
    ASSERT_FALSE(*bad.result) << name;
    EXPECT_THAT(bad.result->error(), ::testing::HasSubstr("which its row does not declare")) << name;
  }
  EXPECT_TRUE(declares("path ext?", "ext", true));
  EXPECT_FALSE(declares("path ext?", "ext", false));
  // Keys match as whole words: path is a prefix of pathname but is not declared by it.
  EXPECT_FALSE(declares("pathname", "path", false));
  EXPECT_FALSE(declares("", "path", false));
}

TEST(DispatcherOrder, AnExceptionInAHandlerBecomesAnErrorText) {
  static constexpr CommandRow rows[] = {
      {"test_throw", Runs::Main, [](Call&) -> Result { throw std::runtime_error("boom"); }, ""},
  };
  Dispatcher d(rows);
  TestApp app;
  // The throw must not escape dispatch; its what() text becomes the error.
  auto a = run(d, testing::json_call(app, "test_throw"));
  ASSERT_TRUE(a.result);
  EXPECT_EQ((a.result->has_value() ? std::string("<ok>") : a.result->error()), "boom");
}

TEST(CommandTable, RejectsDuplicateAndOutOfRangeNames) {
  // The handlers can be null because the constructor has to throw before any call is dispatched.
  static constexpr CommandRow dup[] = {{"app_show", Runs::Main, nullptr, ""}, {"app_show", Runs::Main, nullptr, ""}};
  EXPECT_THROW(Dispatcher{dup}, std::logic_error);
  // 26 letters, one more than the longest name dispatched above.
  static constexpr CommandRow too_long[] = {{"abcdefghijklmnopqrstuvwxyz", Runs::Main, nullptr, ""}};
  EXPECT_THROW(Dispatcher{too_long}, std::logic_error);
}

}  // namespace
}  // namespace ostrel
