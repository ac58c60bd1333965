// The page's HTTP service refuses what lies outside its scope before anything is sent, and judges every
// redirect again.

#include "canned_http.h"
#include "shell/services/base64.h"
#include "shell/services/page_http.h"

#include <gtest/gtest.h>

#include <future>

using namespace ostrel::shell;

namespace {

PageHttp make_http() { return PageHttp(scope::HttpScope("https://api.zemlor.com", "zemlor.com")); }

// Sends the request and waits for its head (or its error); a fetch that never answers fails the test.
std::expected<nlohmann::json, std::string> fetched(PageHttp& http, PageHttp::FetchArgs args) {
  using namespace std::chrono_literals;
  auto answered = std::make_shared<std::promise<std::expected<nlohmann::json, std::string>>>();
  const std::string url = args.url;
  http.fetch(std::move(args), [answered](auto r) { answered->set_value(std::move(r)); });
  auto future = answered->get_future();
  if (future.wait_for(30s) != std::future_status::ready) return std::unexpected("the fetch of " + url + " hangs");
  return future.get();
}

TEST(PageHttp, ARequestOutsideTheScopeIsRefusedWithoutBeingSent) {
  auto http = make_http();
  for (const char* url : {"https://evilzemlor.com/steal", "http://api.zemlor.com/api/auth/me",
                          "https://zemlor.com.evil.net/", "file:///etc/passwd"}) {
    std::promise<std::expected<nlohmann::json, std::string>> answered;
    PageHttp::FetchArgs args;
    args.url = url;
    http.fetch(args, [&](auto r) { answered.set_value(std::move(r)); });
    auto r = answered.get_future().get();
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), std::string("url not allowed on the configured scope: ") + url);
  }
}

TEST(PageHttp, EveryRedirectIsJudgedByTheScope) {
  auto http = make_http();
  PageHttp::FetchArgs args;
  args.url = "https://api.zemlor.com/api/files/1";
  auto refused = std::make_shared<std::string>();
  auto request = http.build_request(args, std::make_shared<ostrel::http::AbortFlag>(), refused);
  ASSERT_TRUE(request.allow_redirect);
  EXPECT_TRUE(request.allow_redirect("https://cdn.zemlor.com/blob/1"));
  EXPECT_TRUE(refused->empty());
  EXPECT_FALSE(request.allow_redirect("https://evil.example/collect"));
  EXPECT_EQ(*refused, "https://evil.example/collect");
  EXPECT_FALSE(request.allow_redirect("http://api.zemlor.com/api/files/1"));
  EXPECT_EQ(*refused, "http://api.zemlor.com/api/files/1");
}

TEST(PageHttp, AnInvalidMethodIsRefused) {
  auto http = make_http();
  std::promise<std::expected<nlohmann::json, std::string>> answered;
  PageHttp::FetchArgs args;
  args.method = "GET /x HTTP/1.1\r\n";
  args.url = "https://api.zemlor.com/";
  http.fetch(args, [&](auto r) { answered.set_value(std::move(r)); });
  auto r = answered.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("invalid HTTP method", 0), 0u);
}

TEST(PageHttp, ReadingAnUnknownRequestIsAnError) {
  auto http = make_http();
  std::promise<std::expected<nlohmann::json, std::string>> answered;
  http.read_body(99, [&](auto r) { answered.set_value(std::move(r)); });
  auto r = answered.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown request id 99");
}

TEST(PageHttp, ABodyThePageNeverReadsEndsAtTheTimeLimit) {
  using namespace std::chrono_literals;
  ostrel::testing::CannedHttp server;
  server.set("/endless", {200, "", "", 1ull << 40});
  server.set("/small", {200, "", "small", 0});
  // A local stand-in of the service over plain HTTP on loopback is in scope.
  PageHttp http(scope::HttpScope(server.origin(), "zemlor.com"), 300ms);
  auto fetch = [&](const std::string& path) {
    PageHttp::FetchArgs args;
    args.url = server.url(path);
    return fetched(http, std::move(args));
  };
  auto head = fetch("/endless");
  ASSERT_TRUE(head) << head.error();
  const auto rid = (*head)["rid"].get<std::uint32_t>();
  // The page reads nothing. The server answers one connection at a time, so the next request gets its
  // answer only once the transfer has let the first connection go.
  auto small = fetch("/small");
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ((*small)["status"], 200);
  std::promise<std::expected<nlohmann::json, std::string>> read;
  http.read_body(rid, [&](auto r) { read.set_value(std::move(r)); });
  auto r = read.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown request id " + std::to_string(rid));
}

TEST(PageHttp, AnAnswerThatSendsNothingForTheIdleLimitFailsAfterTheBytesBeforeIt) {
  using namespace std::chrono_literals;
  ostrel::testing::CannedHttp server;
  ostrel::testing::CannedHttp::Reply stalled{200, "", std::string(1000, 'a'), 0};
  stalled.stall_missing = 5000;
  server.set("/stalled", stalled);
  PageHttp http(scope::HttpScope(server.origin(), "zemlor.com"), PageHttp::kReaderWait, 1s);
  PageHttp::FetchArgs args;
  args.url = server.url("/stalled");
  auto head = fetched(http, std::move(args));
  ASSERT_TRUE(head) << head.error();
  const auto rid = (*head)["rid"].get<std::uint32_t>();
  std::size_t got = 0;
  for (int reads = 0; reads < 50; reads++) {
    auto read = std::make_shared<std::promise<std::expected<nlohmann::json, std::string>>>();
    http.read_body(rid, [read](auto r) { read->set_value(std::move(r)); });
    auto future = read->get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready) << "the read hangs";
    auto r = future.get();
    if (!r) {
      EXPECT_EQ(got, 1000u);
      EXPECT_NE(r.error().find("too slow"), std::string::npos) << r.error();
      return;
    }
    ASSERT_FALSE((*r)["done"].get<bool>()) << "a stalled answer counted as whole";
    got += ostrel::shell::base64::decode((*r)["chunk"].get<std::string>())->size();
  }
  FAIL() << "the stalled answer never failed";
}

// Reads a body through read_body until done: its bytes, or the error that ended it.
std::expected<std::string, std::string> read_all(PageHttp& http, std::uint32_t rid) {
  using namespace std::chrono_literals;
  std::string got;
  for (int reads = 0; reads < 200; reads++) {
    auto read = std::make_shared<std::promise<std::expected<nlohmann::json, std::string>>>();
    http.read_body(rid, [read](auto r) { read->set_value(std::move(r)); });
    auto future = read->get_future();
    if (future.wait_for(20s) != std::future_status::ready) return std::unexpected(std::string("the read hangs"));
    auto r = future.get();
    if (!r) return std::unexpected(r.error());
    got += *ostrel::shell::base64::decode((*r)["chunk"].get<std::string>());
    if ((*r)["done"].get<bool>()) return got;
  }
  return std::unexpected(std::string("the body never ended"));
}

// A call that reads its body at once asks for it whole: a small body comes with the head in the one
// answer, with nothing left to read; a big one, announced or not, and one that breaks, come as without
// asking, every byte through the reads.
TEST(PageHttp, ASmallBodyAskedForWholeComesWithTheHead) {
  using namespace std::chrono_literals;
  ostrel::testing::CannedHttp server;
  const std::string json_text = R"({"user":"baslangic"})";
  const std::string big(PageHttp::kWholeLimit + 1, 'b');
  server.set("/small", {200, "Content-Type: application/json\r\n", json_text, 0});
  server.set("/empty", {204, "", "", 0});
  server.set("/unannounced", {200, "", "", 1});             // one piece of 64 KiB, no Content-Length
  server.set("/announced-big", {200, "", big, 0});          // says more than the limit at once
  server.set("/unannounced-big", {200, "", "", 1u << 20});  // grows past the limit
  ostrel::testing::CannedHttp::Reply stalled{200, "", std::string(1000, 'a'), 0};
  stalled.stall_missing = 5000;
  server.set("/stalled", stalled);
  PageHttp http(scope::HttpScope(server.origin(), "zemlor.com"), PageHttp::kReaderWait, 1s);

  struct Case {
    const char* path;
    bool whole;
    bool with_head;        // the body is in the head's answer
    std::string body;      // the body as the page gets it
    const char* broke_by;  // the reads end in this error instead
  };
  const Case cases[] = {
      {"/small", true, true, json_text, nullptr},
      {"/small", false, false, json_text, nullptr},
      {"/empty", true, true, "", nullptr},
      {"/unannounced", true, true, std::string(64 * 1024, 'x'), nullptr},
      {"/announced-big", true, false, big, nullptr},
      {"/unannounced-big", true, false, std::string(1u << 20, 'x'), nullptr},
      {"/stalled", true, false, std::string(1000, 'a'), "too slow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.whole ? " whole" : ""));
    PageHttp::FetchArgs args;
    args.url = server.url(c.path);
    args.whole = c.whole;
    auto head = fetched(http, std::move(args));
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ((*head)["url"], server.url(c.path));
    const auto rid = (*head)["rid"].get<std::uint32_t>();
    if (c.with_head) {
      EXPECT_EQ(rid, 0u);
      ASSERT_TRUE(head->contains("body"));
      EXPECT_EQ(*ostrel::shell::base64::decode((*head)["body"].get<std::string>()), c.body);
      continue;
    }
    EXPECT_NE(rid, 0u);
    EXPECT_FALSE(head->contains("body"));
    if (c.broke_by) {
      // The bytes before the break reach the page first, then the break.
      std::promise<std::expected<nlohmann::json, std::string>> first;
      http.read_body(rid, [&](auto r) { first.set_value(std::move(r)); });
      auto r = first.get_future().get();
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*ostrel::shell::base64::decode((*r)["chunk"].get<std::string>()), c.body);
      auto rest = read_all(http, rid);
      ASSERT_FALSE(rest);
      EXPECT_NE(rest.error().find(c.broke_by), std::string::npos) << rest.error();
      continue;
    }
    auto body = read_all(http, rid);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->size(), c.body.size());
    EXPECT_TRUE(*body == c.body);
  }
}

// A download's body goes from the connection into a sink (the part file) inside the shell, for as long
// as one answer's window lasts, so the page's round trips count time, not pieces: each answer says how
// many bytes went in, the end is an answer of its own, and a break comes after the bytes before it.
TEST(PageHttp, APumpedBodyGoesIntoTheSinkForAWindowAtATime) {
  using namespace std::chrono_literals;
  ostrel::testing::CannedHttp server;
  constexpr std::uint64_t kBig = 48u << 20;
  server.set("/big", {200, "", "", kBig});
  ostrel::testing::CannedHttp::Reply stalled{200, "", std::string(1000, 'a'), 0};
  stalled.stall_missing = 5000;
  server.set("/stalled", stalled);
  server.set("/small", {200, "", "small", 0});
  PageHttp http(scope::HttpScope(server.origin(), "zemlor.com"), PageHttp::kReaderWait, 1s);

  auto open = [&](const std::string& path) -> std::uint32_t {
    PageHttp::FetchArgs args;
    args.url = server.url(path);
    auto head = fetched(http, std::move(args));
    EXPECT_TRUE(head) << (head ? "" : head.error());
    return head ? (*head)["rid"].get<std::uint32_t>() : 0;
  };
  std::string sunk;
  PageHttp::Sink into_string = [&](std::string_view bytes) -> std::expected<void, std::string> {
    sunk.append(bytes);
    return {};
  };
  auto pump = [&](std::uint32_t rid, std::chrono::milliseconds window, const PageHttp::Sink& sink) {
    auto answered = std::make_shared<std::promise<std::expected<nlohmann::json, std::string>>>();
    http.pump(rid, sink, window, [answered](auto r) { answered->set_value(std::move(r)); });
    auto future = answered->get_future();
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready) << "the pump hangs";
    return future.get();
  };
  using Answer = std::expected<nlohmann::json, std::string>;
  auto counted = [](const Answer& a) { return a ? (*a)["written"].get<std::uint64_t>() : ~0ull; };
  auto ended = [](const Answer& a) { return a && (*a)["done"].get<bool>(); };

  {
    SCOPED_TRACE("a long window takes the whole body in one answer");
    const auto rid = open("/big");
    auto first = pump(rid, 30s, into_string);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(counted(first), kBig);
    EXPECT_FALSE(ended(first));
    auto end = pump(rid, 30s, into_string);
    ASSERT_TRUE(end) << end.error();
    EXPECT_EQ(counted(end), 0u);
    EXPECT_TRUE(ended(end));
    EXPECT_EQ(sunk.size(), kBig);
    EXPECT_EQ(sunk.find_first_not_of('x'), std::string::npos);
    auto gone = pump(rid, 30s, into_string);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "unknown request id " + std::to_string(rid));
  }
  {
    SCOPED_TRACE("a window that is over answers after each piece, every byte still counted");
    sunk.clear();
    const auto rid = open("/big");
    std::uint64_t total = 0;
    int answers = 0;
    for (;;) {
      auto a = pump(rid, 0ms, into_string);
      ASSERT_TRUE(a) << a.error();
      if (ended(a)) break;
      // One piece: up to kRawPiece and the rest of the network read that reached it.
      EXPECT_LT(counted(a), 2 * PageHttp::kRawPiece);
      total += counted(a);
      ASSERT_LT(++answers, 100000);
    }
    EXPECT_EQ(total, kBig);
    EXPECT_EQ(sunk.size(), kBig);
    EXPECT_GE(answers, static_cast<int>(kBig / PageHttp::kRawPiece));
  }
  {
    SCOPED_TRACE("a body that stalls: its bytes, then the break");
    sunk.clear();
    const auto rid = open("/stalled");
    auto first = pump(rid, 30s, into_string);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(counted(first), 1000u);
    EXPECT_EQ(sunk, std::string(1000, 'a'));
    auto broke = pump(rid, 30s, into_string);
    ASSERT_FALSE(broke);
    EXPECT_NE(broke.error().find("too slow"), std::string::npos) << broke.error();
  }
  {
    SCOPED_TRACE("a sink that fails ends the answer with its error");
    const auto rid = open("/small");
    auto full = pump(rid, 30s, [](std::string_view) -> std::expected<void, std::string> {
      return std::unexpected(std::string("No space left on device"));
    });
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "No space left on device");
  }
}

}  // namespace
