// Services that answer to harm: a document nested 300,000 levels deep, which would overflow the stack
// of the task thread that copies or prints it, and bodies too long to be a JSON answer.

#include "canned_http.h"
#include "net/client.h"
#include "net/dns.h"
#include "net/ip_info.h"
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <future>

namespace ostrel::net {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::CannedHttp;

const std::string kDeep = std::string(300'000, '[') + std::string(300'000, ']');
const std::string kDeepAnswer = R"({"Status":0,"Answer":[{"data":"1.2.3.4"},)" + kDeep + "]}";

// Runs the work on the task runtime, where the commands run, and waits for its answer.
template <class F>
auto on_task_runtime(F work) {
  auto done = std::make_shared<std::promise<decltype(work())>>();
  auto answer = done->get_future();
  runtime::spawn([work = std::move(work), done] { done->set_value(work()); });
  EXPECT_EQ(answer.wait_for(60s), std::future_status::ready);
  return answer.get();
}

TEST(NetHostileAnswers, ADeeplyNestedIpInformationAnswerIsRefused) {
  CannedHttp server;
  server.set("/json/", {200, "Content-Type: application/json\r\n", kDeep, 0});
  server.set("/8.8.8.8/json/",
             {200, "Content-Type: application/json\r\n", R"({"ip":"8.8.8.8","deep":)" + kDeep + "}", 0});
  for (const char* query : {"", "8.8.8.8"}) {
    SCOPED_TRACE(query);
    auto answer = on_task_runtime([&] {
      http::Client client;
      return ip_info(client, server.origin(), query);
    });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "error decoding response body: JSON nested deeper than 512 levels");
  }
}

TEST(NetHostileAnswers, ADeeplyNestedDnsAnswerSkipsItsTypeAndTheOthersStillCount) {
  CannedHttp server;
  // Every type gets the hostile answer except MX, which gets a real one.
  for (const char* type : {"A", "AAAA", "TXT", "NS", "CNAME"})
    server.set(std::string("/dns-query?name=example.test&type=") + type, {200, "", kDeepAnswer, 0});
  server.set("/dns-query?name=example.test&type=MX", {200, "", R"({"Answer":[{"data":"10 mail.example.test."}]})", 0});
  auto records = on_task_runtime([&] {
    http::Client client;
    return lookup(client, server.origin(), "example.test");
  });
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, "MX");
  EXPECT_EQ(records[0].value, "10 mail.example.test.");
}

TEST(NetHostileAnswers, AnswersAreReadUpToASizeLimit) {
  CannedHttp server;
  // A document that is valid JSON but far longer than any answer of these services.
  std::string huge = "[\"" + std::string(kMaxJsonBody + 10, 'a') + "\"]";
  server.set("/json/", {200, "", huge, 0});
  server.set("/endless/json/", {200, "", "", 1ull << 40});
  server.set("/dns-query?name=big.test&type=A", {200, "", "", 1ull << 40});
  for (const char* query : {"", "endless"}) {
    SCOPED_TRACE(query);
    auto answer = on_task_runtime([&] {
      http::Client client;
      return ip_info(client, server.origin(), query);
    });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "request or response body error");
  }
  auto records = on_task_runtime([&] {
    http::Client client;
    return lookup(client, server.origin(), "big.test");
  });
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace ostrel::net
