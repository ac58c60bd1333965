/*
 * Drives the HTTP client over real loopback connections and checks what reaches the server, what
 * comes back and which kind of error a failure gives. Most cases share one peer, started on first
 * use by server(), whose /echo path answers with the received request as JSON, so a test can
 * compare the method, body and fields that really went out. The certificate case starts two peers
 * with certificates of its own. The replay cases at the end use DyingPeer, a small server written
 * here that notes the connection each request came on. Address and method helpers are checked from
 * plain tables.
 */
#include "platform/http_client.h"

#include "net/protocol_peer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace ostrel::http {
namespace {

using ostrel::testing::ProtocolPeer;
using ostrel::testing::TestAuthority;

// The process id keeps test programs that run side by side apart. The static fixes the path on the
// first call, so TearDown removes the same directory that SetUp filled.
std::filesystem::path scratch() {
  static const auto dir = std::filesystem::temp_directory_path() / ("ostrel-http-test-" + std::to_string(getpid()));
  return dir;
}

// Whether the named test is among those this run of the program will run.
bool case_will_run(std::string_view suite, std::string_view name) {
  // The test filter has been applied before environments are set up, so should_run() already holds
  // its final answer here. A name that is not registered gives false.
  const auto& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const auto& s = *unit.GetTestSuite(i);
    if (s.name() != suite) continue;
    for (int j = 0; j < s.total_test_count(); ++j)
      if (s.GetTestInfo(j)->name() == name) return s.GetTestInfo(j)->should_run();
  }
  return false;
}

// The trusted authority must be named before the first request reads the deployment settings. Making the
// two authorities (four RSA keys) costs most of a second of processor time, and every case of this
// program runs in a process of its own: they are made only where the one case that uses them runs.
class AuthorityEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The names are plain strings: if that test is renamed and these are not, SetUp returns early
    // and the test starts its peers with empty certificate paths.
    if (!case_will_run("HttpClient", "TrustsTheExtraAuthorityOnly")) return;
    trusted = TestAuthority::create(scratch() / "trusted");
    untrusted = TestAuthority::create(scratch() / "untrusted");
    // The last argument replaces a value inherited from the calling shell. The second authority is
    // named nowhere, so its certificates stay unknown to the client.
    setenv("ZEMLOR_EXTRA_CA", trusted.ca_cert.c_str(), 1);
  }
  // Runs even when SetUp made nothing; remove_all on a missing directory is not an error.
  void TearDown() override { std::filesystem::remove_all(scratch()); }
  // Static, so the test can reach them without the environment object; their paths stay empty
  // until SetUp has run.
  static inline TestAuthority trusted;
  static inline TestAuthority untrusted;
};
// Registered during static initialisation, before main runs the tests. GoogleTest owns the object
// and deletes it, so there must be no delete here.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new AuthorityEnvironment);

// Started by the first call and kept until the program exits. Cases that never call it start no
// shared server.
ProtocolPeer& server() {
  static ProtocolPeer s;
  return s;
}

// The 20 s limit turns a peer that hangs into a failed test. Cases about time limits set their own
// value or build the Request without this helper.
Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  r.timeout = std::chrono::seconds(20);
  return r;
}

nlohmann::json echoed(const Response& r) { return nlohmann::json::parse(r.body); }

// Puts the echoed name and value pairs back into a HeaderList, so the lookup goes through
// find_header and ignores the case of names. The value is copied into a string before the local
// list is destroyed.
std::optional<std::string> echoed_header(const nlohmann::json& echo, std::string_view name) {
  HeaderList list;
  for (const auto& h : echo.at("headers")) list.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
  auto v = find_header(list, name);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

TEST(HttpClient, StatusReasonHeadersAndPeer) {
  Client client;
  auto r = client.send(get(server().url("/headers")));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "Stand-In Reason");
  EXPECT_EQ(r->body, "ok");
  EXPECT_EQ(r->peer_ip, "127.0.0.1");
  EXPECT_EQ(r->effective_url, server().url("/headers"));
  // Asked for in lower case although the server wrote X-Mixed-Case: lookup ignores case, while the
  // stored names keep it, as the list of names below shows.
  EXPECT_EQ(r->header("x-mixed-case"), "Value");
  EXPECT_EQ(r->header("X-TAB"), "a\tb");
  EXPECT_EQ(r->header("x-utf8"), "caf\xc3\xa9");
  EXPECT_EQ(find_headers(r->headers, "x-repeat"), (std::vector<std::string_view>{"one", "two"}));
  EXPECT_FALSE(r->header("x-absent"));
  // Names stay as the server wrote them, in its order.
  std::vector<std::string> names;
  for (const auto& [n, v] : r->headers) names.push_back(n);
  // X-Repeat stands here twice because repeated fields stay separate entries; joining them as
  // "one, two" would fail both this check and the one on find_headers.
  std::vector<std::string> expected = {"X-Plain",  "X-Tab",  "X-Mixed-Case",  "X-Repeat",
                                       "X-Repeat", "X-Utf8", "Content-Length"};
  EXPECT_EQ(names, expected);

  // An error status is still an answer: the result holds a Response with its body, and the error
  // side is kept for requests that got no usable answer.
  auto missing = client.send(get(server().url("/status/404")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "status 404");
}

TEST(HttpClient, MethodsAndBodies) {
  struct Case {
    std::string method;
    Body body;
    std::string expect_method;
    std::string expect_body;
    // For this and the next field, no value means that the header must be absent from the request,
    // not merely empty.
    std::optional<std::string> content_length;
    std::optional<std::string> transfer_encoding;
  };
  // Text and position sit behind shared pointers because the body is copied into the request
  // below: every copy of the reader then moves the same offset.
  auto stream_of = [](std::string text, std::optional<std::uint64_t> length) {
    auto data = std::make_shared<std::string>(std::move(text));
    auto offset = std::make_shared<std::size_t>(0);
    // Hands out at most 3 bytes at a time so that the body takes several reads.
    return StreamBody{[data, offset](std::span<char> buffer) -> std::optional<std::size_t> {
                        // "unknown length" has 14 bytes, so with a buffer of 3 or more the reads
                        // give 3, 3, 3, 3 and 2, then 0. The zero is what ends a body whose length
                        // was not stated.
                        std::size_t n = std::min({buffer.size(), data->size() - *offset, std::size_t{3}});
                        std::copy_n(data->data() + *offset, n, buffer.data());
                        *offset += n;
                        return n;
                      },
                      length};
  };
  std::vector<Case> cases;
  cases.push_back({"GET", {}, "GET", "", std::nullopt, std::nullopt});
  cases.push_back({"POST", std::string("a=1&b=2"), "POST", "a=1&b=2", "7", std::nullopt});
  // A POST without a body still states a length of 0, whereas the GET and PROPFIND rows without
  // one must send no length field at all.
  cases.push_back({"POST", {}, "POST", "", "0", std::nullopt});
  cases.push_back({"PUT", stream_of("streamed body", 13), "PUT", "streamed body", "13", std::nullopt});
  // Without a known length the end of the body has to be marked in the transfer itself, hence
  // chunked and no Content-Length.
  cases.push_back(
      {"PATCH", stream_of("unknown length", std::nullopt), "PATCH", "unknown length", std::nullopt, "chunked"});
  cases.push_back({"PROPFIND", {}, "PROPFIND", "", std::nullopt, std::nullopt});
  cases.push_back({"DELETE", std::string("gone"), "DELETE", "gone", "4", std::nullopt});

  Client client;
  for (auto& c : cases) {
    SCOPED_TRACE(c.method);
    Request r = get(server().url("/echo"));
    r.method = c.method;
    r.body = c.body;
    r.user_agent = "OstrelTest/2";
    r.headers = {{"X-First", "1"}, {"X-Second", "2"}};
    auto answer = client.send(r);
    ASSERT_TRUE(answer) << answer.error().message;
    auto echo = echoed(*answer);
    EXPECT_EQ(echo["method"], c.expect_method);
    EXPECT_EQ(echo["body"], c.expect_body);
    EXPECT_EQ(echoed_header(echo, "content-length"), c.content_length);
    EXPECT_EQ(echoed_header(echo, "transfer-encoding"), c.transfer_encoding);
    EXPECT_EQ(echoed_header(echo, "user-agent"), "OstrelTest/2");
    EXPECT_EQ(echoed_header(echo, "x-first"), "1");
    EXPECT_FALSE(echoed_header(echo, "expect")) << "an upload must not wait for 100-continue";
    EXPECT_FALSE(echoed_header(echo, "content-type")) << "no form type is invented";
  }

  // The server states 10 bytes, the length of "status 200", but a HEAD answer carries no body. The
  // client has to finish without waiting for those bytes and still pass the field on.
  Request head = get(server().url("/status/200"));
  head.method = "HEAD";
  auto h = client.send(head);
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->body, "");
  EXPECT_EQ(h->header("content-length"), "10");
}

TEST(HttpClient, FollowsRedirectsAndAsksFirst) {
  Client client;
  std::vector<std::string> asked;
  Request r = get(server().url("/redirect/3"));
  // Called before each hop with the full address, although the server's Location is relative, as
  // the last part of this test shows. Three hops give three calls, the final address included.
  r.allow_redirect = [&](std::string_view next) {
    asked.emplace_back(next);
    return true;
  };
  auto ok = client.send(r);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "done");
  EXPECT_EQ(ok->effective_url, server().url("/redirect/0"));
  EXPECT_EQ(asked, (std::vector<std::string>{server().url("/redirect/2"), server().url("/redirect/1"),
                                             server().url("/redirect/0")}));

  // Refusing the second redirect ends the request there.
  asked.clear();
  r.allow_redirect = [&](std::string_view next) {
    asked.emplace_back(next);
    // The size is read after the push: the first call sees 1 and allows the hop, the second sees 2
    // and refuses it.
    return asked.size() < 2;
  };
  auto refused = client.send(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Redirect);
  // The error names the address that answered with the refused redirect, /redirect/2, and not the
  // target that was turned down, /redirect/1.
  EXPECT_EQ(refused.error().url, server().url("/redirect/2"));
  EXPECT_EQ(asked.size(), 2u);

  Request limited = get(server().url("/redirect/3"));
  // Three hops are needed and two allowed, so the result is an error and not the last 302 answer.
  limited.max_redirects = 2;
  auto too_many = client.send(limited);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, ErrorKind::Redirect);

  Request stay = get(server().url("/redirect/3"));
  // With Stop the redirect is itself the answer: its status, its body and its Location come back
  // as the server wrote them, with no address resolved.
  stay.redirects = Redirects::Stop;
  auto first = client.send(stay);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 302);
  EXPECT_EQ(first->header("location"), "/redirect/2");
  EXPECT_EQ(first->body, "moving on");
}

TEST(HttpClient, RedirectKeepsOrDropsMethodBodyAndCredentials) {
  struct Case {
    std::string name;
    int code;
    std::string target_host;
    Body body;
    std::string expect_method;
    std::string expect_body;
    bool keeps_authorization;
  };
  // 303 and 302 turn the POST into a GET and lose the body; 307 and 308 must repeat both. The last
  // row differs from the others in its host too, and that is what costs it the Authorization
  // field.
  std::vector<Case> cases = {
      {"303 turns POST into GET", 303, "127.0.0.1", std::string("payload"), "GET", "", true},
      {"302 turns POST into GET", 302, "127.0.0.1", std::string("payload"), "GET", "", true},
      {"307 keeps POST and body", 307, "127.0.0.1", std::string("payload"), "POST", "payload", true},
      {"308 to another origin drops credentials", 308, "localhost", std::string("payload"), "POST", "payload", false},
  };
  Client client;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both host names lead to the same server and port, so a change of origin can be tested
    // without a second peer.
    Request r = get(
        server().url("/redirect-to?code=" + std::to_string(c.code) + "&url=" + server().url("/echo", c.target_host)));
    r.method = "POST";
    r.body = c.body;
    r.headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "text/plain"}};
    auto answer = client.send(r);
    ASSERT_TRUE(answer) << answer.error().message;
    auto echo = echoed(*answer);
    EXPECT_EQ(echo["method"], c.expect_method);
    EXPECT_EQ(echo["body"], c.expect_body);
    EXPECT_EQ(echoed_header(echo, "authorization").has_value(), c.keeps_authorization);
  }

  // A streamed body cannot be replayed for a 307.
  Request streamed = get(server().url("/redirect-to?code=307&url=/echo"));
  streamed.method = "PUT";
  // The stream is empty and ends at once, so it is the kind of body that makes the client refuse:
  // what a reader has handed out cannot be asked for again, whatever its length.
  streamed.body = StreamBody{[](std::span<char>) -> std::optional<std::size_t> { return 0; }, 0};
  auto refused = client.send(streamed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Redirect);
}

// Every field but those that name the resource may carry a credential, whatever its name: a hop to another
// origin leaves them behind, and a hop back does not bring them again.
TEST(HttpClient, AHopToAnotherOriginTakesOnlyTheFieldsThatNameTheResource) {
  // The target travels inside the query of another address. The address in `back` has an "&" of
  // its own, which unescaped would end the outer url value early. A ":" becomes %3A.
  auto escaped = [](const std::string& url) {
    std::string out;
    for (char c : url)
      out += (c == ':' || c == '/' || c == '?' || c == '=' || c == '&') ? fmt::format("%{:02X}", c) : std::string(1, c);
    return out;
  };
  // Each field here is named in exactly one of the two lists below, so a field added to this list
  // needs an entry there to be checked.
  const HeaderList sent = {
      {"Authorization", "Bearer secret"}, {"Cookie", "session=1"},        {"X-Sync-Key", "device-key"},
      {"X-WP-Token", "member-token"},     {"Accept", "application/json"}, {"Accept-Language", "tr"},
      {"Content-Type", "text/plain"},     {"Range", "bytes=5-"},          {"If-Range", "\"v1\""}};
  const std::vector<std::string> kept = {"accept", "accept-language", "content-type", "range", "if-range"};
  const std::vector<std::string> credentials = {"authorization", "cookie", "x-sync-key", "x-wp-token"};
  struct Case {
    std::string name;
    std::string url;
    bool keeps_credentials;
  };
  const std::string away = server().url("/echo", "localhost");
  const std::string back = server().url("/redirect-to?code=307&url=" + escaped(server().url("/echo")), "localhost");
  const std::vector<Case> cases = {
      {"same origin", server().url("/redirect-to?code=307&url=/echo"), true},
      {"another host", server().url("/redirect-to?code=307&url=" + escaped(away)), false},
      {"away and back", server().url("/redirect-to?code=307&url=" + escaped(back)), false},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = get(c.url);
    r.method = "POST";
    r.body = std::string("payload");
    r.headers = sent;
    auto answer = client.send(r);
    ASSERT_TRUE(answer) << answer.error().message;
    auto echo = echoed(*answer);
    for (const auto& name : kept) EXPECT_TRUE(echoed_header(echo, name)) << name;
    for (const auto& name : credentials) EXPECT_EQ(echoed_header(echo, name).has_value(), c.keeps_credentials) << name;
    // 307 repeats the body on every hop, across origins too; only header fields are held back.
    EXPECT_EQ(echo["body"], "payload");
  }
}

// Scheme, host and port must all agree, with the scheme's own port filled in where none is written
// and case ignored in scheme and host. So https with :443 equals https without a port, but http on
// :443 does not equal https. An address that cannot be parsed matches nothing, which is why two
// empty strings differ.
TEST(HttpClient, SameOrigin) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://api.zemlor.com/api/x", "https://api.zemlor.com/other?q=1", true},
      {"https://api.zemlor.com/", "https://api.zemlor.com:443/", true},
      {"https://API.Zemlor.com/", "https://api.zemlor.com/", true},
      {"HTTP://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true},
      {"https://api.zemlor.com/", "http://api.zemlor.com/", false},  // https to http
      {"https://api.zemlor.com/", "http://api.zemlor.com:443/", false},
      {"http://127.0.0.1:8080/", "http://127.0.0.2:8080/", false},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
      {"http://127.0.0.1:8080/", "http://localhost:8080/", false},
      {"https://api.zemlor.com/", "https://cdn.zemlor.com/", false},
      {"https://api.zemlor.com/", "not a url", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " ~ " << c.b;
}

TEST(HttpClient, StreamsHeadThenChunks) {
  Client client;
  std::vector<std::string> events;
  std::string body;
  auto r = client.send_streamed(
      get(server().url("/stream?chunks=5")),
      [&](const Response& head) {
        events.push_back("head " + std::to_string(head.status));
        return true;
      },
      [&](std::span<const char> chunk) {
        // A run of pieces is noted once, since the network may join or split what the server sent.
        // The order of head and body is fixed; the number of calls is not.
        if (events.back() != "body") events.push_back("body");
        body.append(chunk.data(), chunk.size());
        return true;
      });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(events, (std::vector<std::string>{"head 200", "body"}));
  EXPECT_EQ(body, "chunk 0\nchunk 1\nchunk 2\nchunk 3\nchunk 4\n");
  // The bytes went to the chunk handler, so the returned Response has status and fields but an
  // empty body.
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->header("transfer-encoding"), "chunked");
}

TEST(HttpClient, AbortsAStreamFromTheHandlerOrTheFlag) {
  Client client;
  // 1000 pieces 20 ms apart: a transfer that was not ended would deliver them all.
  std::string body;
  int pieces = 0;
  auto by_handler = client.send_streamed(
      get(server().url("/stream?chunks=1000&delay=20")), [](const Response&) { return true; },
      [&](std::span<const char> chunk) {
        body.append(chunk.data(), chunk.size());
        // Refuses the second piece. The later check for exactly 2 shows that the handler is not
        // called again after it has returned false.
        return ++pieces < 2;
      });
  ASSERT_FALSE(by_handler);
  EXPECT_EQ(by_handler.error().kind, ErrorKind::Aborted);
  // Tells a caller that the answer had already begun when the transfer ended, unlike a failure to
  // connect.
  EXPECT_TRUE(by_handler.error().head_received);
  EXPECT_EQ(pieces, 2);

  auto by_head = client.send_streamed(
      get(server().url("/stream?chunks=1000&delay=20")), [](const Response&) { return false; },
      [&](std::span<const char>) {
        ADD_FAILURE() << "no body after the head handler refused";
        return true;
      });
  ASSERT_FALSE(by_head);
  EXPECT_EQ(by_head.error().kind, ErrorKind::Aborted);

  // Another thread sets the flag once the body has begun; the stream would otherwise last 100 s.
  auto flag = std::make_shared<AbortFlag>();
  std::atomic<bool> started{false};
  Request endless = get(server().url("/stream?chunks=10000&delay=10"));
  // Zero lifts the 20 s limit set by get(), so that the flag and not a timeout ends this transfer.
  endless.timeout = std::chrono::milliseconds(0);
  endless.abort = flag;
  // Waits for the first chunk before it sets the flag, so the abort meets a transfer that is under
  // way and not one yet to begin.
  std::thread aborter([&] {
    while (!started.load()) std::this_thread::yield();
    flag->abort();
  });
  std::size_t received = 0;
  // The head handler may be left out; the stream then goes on to its body unasked.
  auto by_flag = client.send_streamed(endless, nullptr, [&](std::span<const char> chunk) {
    received += chunk.size();
    started.store(true);
    return true;
  });
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable would terminate the program.
  aborter.join();
  ASSERT_FALSE(by_flag);
  EXPECT_EQ(by_flag.error().kind, ErrorKind::Aborted);
  // The shortest line, "chunk 0\n", has 8 bytes, so the full stream would bring at least 80000.
  EXPECT_LT(received, std::size_t{10000 * 8});

  // The client stays usable after an abort.
  auto after = client.send(get(server().url("/status/204")));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->status, 204);
}

TEST(HttpClient, FailuresAreKindsWithCurlText) {
  struct Case {
    std::string name;
    std::string url;
    std::string method;
    ErrorKind kind;
    std::string text_part;
  };
  // The port was bound and released again, so a connect to it is refused at once instead of
  // running into the time limit.
  int closed = ostrel::testing::closed_port();
  std::vector<Case> cases = {
      {"connection refused", "http://127.0.0.1:" + std::to_string(closed) + "/", "GET", ErrorKind::Connect,
       "Couldn't connect to server"},
      {"bad method", server().url("/echo"), "GE T", ErrorKind::InvalidRequest, "invalid HTTP method"},
      {"empty method", server().url("/echo"), "", ErrorKind::InvalidRequest, "invalid HTTP method"},
      {"malformed address", "http://[::1/", "GET", ErrorKind::InvalidRequest, ""},
      {"other scheme", "ftp://127.0.0.1/", "GET", ErrorKind::InvalidRequest, ""},
  };
  Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = get(c.url);
    r.method = c.method;
    auto answer = client.send(r);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, c.kind) << answer.error().message;
    // An empty text_part is found in any message, so for those rows the kind alone decides.
    EXPECT_NE(answer.error().message.find(c.text_part), std::string::npos) << answer.error().message;
    EXPECT_FALSE(answer.error().head_received);
  }

  Request slow = get(server().url("/slow-head?ms=5000"));
  // The server holds its answer back for 5 s, far past this limit, so a slow machine does not
  // change the outcome.
  slow.timeout = std::chrono::milliseconds(300);
  auto late = client.send(slow);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ErrorKind::Timeout);
}

TEST(HttpClient, TrustsTheExtraAuthorityOnly) {
  // The two peers differ only in who signed their certificates, so the refusal below can be put
  // down to the authority.
  ProtocolPeer trusted({{AuthorityEnvironment::trusted.server_cert, AuthorityEnvironment::trusted.server_key}});
  ProtocolPeer stranger({{AuthorityEnvironment::untrusted.server_cert, AuthorityEnvironment::untrusted.server_key}});
  Client client;
  // The certificate has to hold both for an IP address and for a host name.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto ok = client.send(get(trusted.url("/status/200", host)));
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->status, 200);
  }
  // Goes to the default host, which was accepted for the trusted peer above, so a mismatch of
  // names is not what fails here.
  auto refused = client.send(get(stranger.url("/status/200")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Tls) << refused.error().message;
}

TEST(HttpClient, MethodTokensAndNormalisedAddresses) {
  // A method is one token of ASCII letters, digits and certain marks. Spaces, line breaks,
  // brackets and bytes above 127 are outside it; a space or line break would also break up the
  // request line it is written into.
  struct TokenCase {
    std::string method;
    bool valid;
  };
  for (const auto& c : std::vector<TokenCase>{{"GET", true},
                                              {"M-SEARCH", true},
                                              {"x~y!", true},
                                              {"", false},
                                              {"GE T", false},
                                              {"GET\r\n", false},
                                              {"G\xc3\x9c", false},
                                              {"(GET)", false}}) {
    EXPECT_EQ(is_method_token(c.method), c.valid) << c.method;
  }
  // Scheme and host become lower case while the path keeps its case, "a/../b" shrinks to "b", and
  // an empty path becomes "/". A port is dropped only when it belongs to the scheme: 80 goes from
  // http but stays with https.
  const std::pair<const char*, const char*> normal_forms[] = {
      {"HTTP://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"https://Example.TEST/Path", "https://example.test/Path"},
      {"https://example.test/a/../b?q=1", "https://example.test/b?q=1"},
      {"http://h:80/x", "http://h/x"},  // the scheme's own port is not written
      {"https://h:443/x", "https://h/x"},
      {"http://h:443/x", "http://h:443/x"},
      {"https://h:80/", "https://h:80/"},
  };
  for (const auto& [url, normal] : normal_forms) EXPECT_EQ(normalise_url(url), normal) << url;
  EXPECT_FALSE(normalise_url("no scheme here"));
}

}  // namespace
}  // namespace ostrel::http

namespace ostrel::http {
namespace {

TEST(HttpClient, DefaultsOfTheClientJoinEveryRequest) {
  Client client(
      ClientDefaults{{{"Authorization", "Bearer a"}, {"X-Sync-Device", "5"}}, std::chrono::milliseconds(300)});
  // Built without get(), whose 20 s timeout would count as the request's own and hide the client's
  // default of 300 ms.
  Request r;
  r.url = server().url("/echo");
  r.headers.emplace_back("x-sync-device", "6");  // the request's own field replaces the default
  auto answer = client.send(r);
  ASSERT_TRUE(answer) << answer.error().message;
  auto echo = echoed(*answer);
  EXPECT_EQ(echoed_header(echo, "authorization"), "Bearer a");
  EXPECT_EQ(echoed_header(echo, "x-sync-device"), "6");
  // A lookup by name returns a single value and would hide a second field, so the raw list is
  // counted to show that the default was not sent beside its replacement. Both spellings count, as
  // the two sides write the name differently.
  int devices = 0;
  for (const auto& h : echo.at("headers"))
    devices += h[0].get<std::string>() == "x-sync-device" || h[0].get<std::string>() == "X-Sync-Device";
  EXPECT_EQ(devices, 1);

  // The default limit applies to a request that sets none, and its failure never reached an answer.
  Request slow_request;
  slow_request.url = server().url("/slow-head?ms=3000");
  auto slow = client.send(slow_request);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, ErrorKind::Timeout);
  // The text names the full address with its query, but not the cause; the kind tells that.
  EXPECT_EQ(failure_text(slow.error()), "error sending request for url (" + server().url("/slow-head?ms=3000") + ")");
}

}  // namespace
}  // namespace ostrel::http

namespace ostrel::http {
namespace {

// A server on 127.0.0.1 that keeps its connections alive and answers the first `answered` requests
// it reads (over all connections) with 200 "ok"; every later request is read whole and its connection
// then closed without a byte of answer: a peer that did the work and went away before it could say so.
// It notes on which connection (numbered from 0 in the order they came) each request arrived.
class DyingPeer {
 public:
  struct Arrival {
    int connection;
    std::string method;
    std::string path;
  };

  explicit DyingPeer(int answered) : answered_(answered) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0)
      throw std::runtime_error("the test server cannot listen on 127.0.0.1");
    // The address was bound with port 0, so the kernel chose a free port, which is read back here.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is listening and the port is known: a client may connect as
    // soon as the constructor returns, even before the thread first polls.
    thread_ = std::thread([this] { serve(); });
  }
  ~DyingPeer() {
    // The order matters: the thread sees the flag within one 50 ms poll, and once it is joined
    // nothing else uses connections_ or the listener, so they can be closed without a lock.
    stop_ = true;
    thread_.join();
    for (auto& c : connections_) ::close(c.fd);
    ::close(listener_);
  }
  DyingPeer(const DyingPeer&) = delete;
  DyingPeer& operator=(const DyingPeer&) = delete;

  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  // Returns a copy, so a test can walk through it while the server's thread goes on adding.
  std::vector<Arrival> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  struct Connection {
    int fd;
    int number;
    // Bytes read but not yet used; a request may arrive in several pieces, or two in one read.
    std::string pending;
  };

  void serve() {
    int accepted = 0;
    while (!stop_) {
      // Built anew each round because connections come and go. Entry 0 is the listener, and the
      // connections follow in their present order.
      std::vector<pollfd> watched{{listener_, POLLIN, 0}};
      for (const auto& c : connections_) watched.push_back({c.fd, POLLIN, 0});
      // The 50 ms limit is there so that stop_ is looked at even when no traffic arrives.
      if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
      if (watched[0].revents & POLLIN) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A connection accepted now is not in watched yet; its first bytes are read in the next
        // round.
        if (fd >= 0) connections_.push_back({fd, accepted++, {}});
      }
      for (std::size_t i = 1; i < watched.size(); ++i) {
        if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // Found by descriptor and not by index, since an erase shifts the later connections: after
        // the first goes, the one at watched[2] is at index 0. Accepting comes before the closes,
        // so no descriptor number is used twice within a round.
        auto it = std::find_if(connections_.begin(), connections_.end(),
                               [&](const Connection& c) { return c.fd == watched[i].fd; });
        if (!read_from(*it)) {
          ::close(it->fd);
          connections_.erase(it);
        }
      }
    }
  }

  // Reads what arrived and handles each whole request in it; false once the connection is to go.
  bool read_from(Connection& c) {
    char buffer[4096];
    ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    // 0 means that the client closed the connection, a negative value an error; either way the
    // caller drops it.
    if (n <= 0) return false;
    c.pending.append(buffer, static_cast<std::size_t>(n));
    for (;;) {
      auto head_end = c.pending.find("\r\n\r\n");
      if (head_end == std::string::npos) return true;
      const std::string head = c.pending.substr(0, head_end);
      std::size_t length = 0;
      // The search for the length field needs lower case, but method and path are taken from the
      // untouched head.
      std::string lowered = head;
      std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                     [](unsigned char ch) { return std::tolower(ch); });
      // The leading line break ties the match to the start of a field. With it the search text has
      // 17 characters, so the number begins at at + 17; stoul skips the blank before it and stops
      // at the line's end. Without the field the length stays 0.
      if (auto at = lowered.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::stoul(lowered.substr(at + 17));
      // Waits for the whole body, 4 being the blank line after the head. For the body
      // {"changes":[]} that is head_end + 4 + 14 bytes.
      if (c.pending.size() < head_end + 4 + length) return true;
      c.pending.erase(0, head_end + 4 + length);
      // In "POST /commit HTTP/1.1" the spaces are at 4 and 12, so the path starts at 5 and has 12
      // - 4 - 1 = 7 characters.
      const auto first_space = head.find(' ');
      const auto second_space = head.find(' ', first_space + 1);
      int seen = 0;
      {
        std::lock_guard lock(mutex_);
        arrivals_.push_back(
            {c.number, head.substr(0, first_space), head.substr(first_space + 1, second_space - first_space - 1)});
        // Counted under the same lock and with this request included. The arrival is noted before
        // any answer or close, so a test whose send has returned finds it in the list.
        seen = static_cast<int>(arrivals_.size());
      }
      // With answered_ at 1 the first request sees 1 and is answered; the second sees 2 and loses
      // its connection.
      if (seen > answered_) return false;
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      // MSG_NOSIGNAL makes a send to a client that has gone return an error; otherwise SIGPIPE
      // could end the whole test program.
      if (::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) return false;
    }
  }

  const int answered_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<Connection> connections_;  // the server's thread only
  mutable std::mutex mutex_;
  std::vector<Arrival> arrivals_;  // guarded by mutex_
  std::thread thread_;
};

// A connection warmed by a first request dies after the service read the second: a request that may be
// repeated went on the warm connection and libcurl sent it again; one that may not arrives once, on a
// connection of its own, and its caller hears the failure.
TEST(HttpClient, ARequestThatMayNotBeRepeatedArrivesOnceWhenItsConnectionDiesUnanswered) {
  struct Case {
    Replay replay;
    // Connection 0 is the warm one. {0, 1}: the POST went there, got no answer and was sent again
    // on a new connection, where it was not answered either. {1}: it went straight to a new
    // connection, once.
    std::vector<int> connections_of_the_post;
  };
  for (const auto& c : std::vector<Case>{{Replay::Allowed, {0, 1}}, {Replay::Never, {1}}}) {
    SCOPED_TRACE(c.replay == Replay::Never ? "never" : "allowed");
    // A new peer and client for each case, so that connection numbers and the count of answered
    // requests start again from 0.
    DyingPeer peer(/*answered=*/1);
    Client client;
    auto warm = client.send(get(peer.url("/warm")));
    ASSERT_TRUE(warm) << warm.error().message;
    EXPECT_EQ(warm->body, "ok");

    Request post = get(peer.url("/commit"));
    post.method = "POST";
    post.body = std::string(R"({"changes":[]})");
    post.replay = c.replay;
    auto answer = client.send(post);
    // Even the repeated POST fails, as this peer answers nothing after the first request; what
    // differs between the cases is how often it arrived.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Transfer) << answer.error().message;
    EXPECT_EQ(failure_text(answer.error()), "error sending request for url (" + peer.url("/commit") + ")");

    std::vector<int> connections;
    for (const auto& a : peer.arrivals()) {
      if (a.path == "/warm") EXPECT_EQ(a.connection, 0);
      if (a.method == "POST" && a.path == "/commit") connections.push_back(a.connection);
    }
    EXPECT_EQ(connections, c.connections_of_the_post);
  }
}

// Reads and blocks go on the connections a client keeps; a request that may not be repeated takes a new
// one, and the next reads still find a kept one.
TEST(HttpClient, OnlyARequestThatMayNotBeRepeatedTakesAConnectionOfItsOwn) {
  // Far more answers than there are steps, so no connection is lost and a new one can only be the
  // client's choice.
  DyingPeer peer(/*answered=*/100);
  Client client;
  struct Step {
    std::string method;
    Replay replay;
    int connection;
  };
  // Connection 0 serves the GET and the PUT, then each POST that may not be repeated opens the
  // next number. The -1 leaves the last step open, since the client may reuse whichever connection
  // it kept.
  const std::vector<Step> steps = {{"GET", Replay::Allowed, 0},
                                   {"PUT", Replay::Allowed, 0},
                                   {"POST", Replay::Never, 1},
                                   {"POST", Replay::Never, 2},
                                   {"GET", Replay::Allowed, -1}};
  for (const auto& step : steps) {
    Request r = get(peer.url("/step"));
    r.method = step.method;
    r.replay = step.replay;
    if (step.method != "GET") r.body = std::string("x");
    auto answer = client.send(r);
    ASSERT_TRUE(answer) << answer.error().message;
  }
  const auto arrivals = peer.arrivals();
  // Each send waits for its answer before the next begins, so arrivals stand in the order of the
  // steps and can be compared by index. A request sent twice would already fail this count.
  ASSERT_EQ(arrivals.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(arrivals[i].method, steps[i].method);
    if (steps[i].connection >= 0) EXPECT_EQ(arrivals[i].connection, steps[i].connection);
  }
  EXPECT_LE(arrivals.back().connection, 2);  // a kept connection, not a fourth one
}

}  // namespace
}  // namespace ostrel::http
