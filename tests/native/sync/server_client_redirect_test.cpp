// The session's client keeps the bearer token and the device key with the service's origin: a redirect
// to another origin is refused before anything is sent there, whatever the status and the method.

#include "net/protocol_peer.h"
#include "processes.h"
#include "session/client.h"
#include "stand_in.h"

#include <gtest/gtest.h>

namespace ostrel::sync {
namespace {

using ::ostrel::testing::service;
using ::ostrel::testing::StandIn;
using Json = StandIn::Json;

int port_of(const std::string& origin) { return std::stoi(origin.substr(origin.rfind(':') + 1)); }

// A second stand-in on 127.0.0.2 at the service's own port (loopback answers every 127.x address): another
// origin on this machine, which records whatever reaches it.
StandIn& elsewhere() {
  // Built on the first call and shared by the tests of this process, so requests recorded by one
  // test are still there in the next. Callers that expect an empty record call forget_requests()
  // first.
  static StandIn s("127.0.0.2", port_of(service().origin()));
  return s;
}

// Fills the session in memory only, without registering anything at the service. The token, device
// id and key are the values that the same-origin test expects back in the request headers.
session::Inner registered(const std::string& api) {
  session::Inner inner;
  inner.token = "bearer-secret";
  inner.api = api;
  inner.cfg.device_id = 41;
  inner.cfg.device_key = "device-key-secret";
  return inner;
}

// The name is looked up exactly as given, and the callers pass it in lower case. An absent header
// gives nullopt, which keeps it apart from one sent with an empty value.
std::optional<std::string> header(const Json& request, const std::string& name) {
  const auto& h = request["headers"];
  if (!h.contains(name)) return std::nullopt;
  return h[name].get<std::string>();
}

TEST(ServerClientRedirects, AnotherOriginIsRefusedAndReachedByNothing) {
  StandIn& s = service();
  StandIn& other = elsewhere();
  other.forget_requests();
  const std::string closed_port = std::to_string(::ostrel::testing::closed_port());
  struct Case {
    const char* name;
    int status;
    std::string method;
    std::string path;
    std::string target;  // the redirect's Location
    // Chooses send_streamed over send, so that the refusal is checked on both ways of reading an
    // answer.
    bool streamed;
  };
  const std::vector<Case> cases = {
      {"302 of the change feed", 302, "GET", "/api/sync/changes", other.url("/api/sync/changes"), false},
      {"307 of a job result keeps POST and body", 307, "POST", "/api/agent/jobs/5/result",
       other.url("/api/agent/jobs/5/result"), false},
      {"308 of the roots keeps PUT and body", 308, "PUT", "/api/sync/devices/41/roots",
       other.url("/api/sync/devices/41/roots"), false},
      {"301 of the device list", 301, "GET", "/api/sync/devices", other.url("/api/sync/devices"), false},
      {"303 after a heartbeat", 303, "POST", "/api/sync/heartbeat", other.url("/api/sync/heartbeat"), false},
      {"307 of a version download read as a stream", 307, "GET", "/api/sync/versions/9/download",
       other.url("/api/sync/versions/9/download"), true},
      {"same host, another port", 302, "GET", "/api/sync/ignore",
       "http://127.0.0.1:" + closed_port + "/api/sync/ignore", false},
      {"another name of the same host", 307, "GET", "/api/connections/3",
       "http://localhost:" + std::to_string(port_of(s.origin())) + "/api/elsewhere/connections/3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.fault(Json{{"path", c.path}, {"status", c.status}, {"headers", {{"Location", c.target}}}, {"times", 1}});
    auto client = session::client(registered(s.origin()));
    ASSERT_TRUE(client) << client.error();
    http::Request request;
    request.method = c.method;
    // Only the path is given here; the error text checked below names it joined to the service's
    // origin.
    request.url = c.path;
    // 307 and 308 repeat the method and body at the new address, so these requests carry a body
    // that would leak if the redirect were followed.
    if (c.method != "GET") {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = std::string(R"({"result":"the device's private answer"})");
    }
    std::string body;
    auto answer = c.streamed ? client->send_streamed(request, nullptr,
                                                     [&](std::span<const char> chunk) {
                                                       body.append(chunk.data(), chunk.size());
                                                       return true;
                                                     })
                             : client->send(request);
    // A followed redirect has no error to read, so the case is reported and skipped while the
    // remaining ones still run.
    if (answer) {
      ADD_FAILURE() << "followed to an answer with status " << answer->status;
      continue;
    }
    EXPECT_EQ(answer.error().kind, http::ErrorKind::Redirect);
    const std::string text = session::request_error(answer.error());
    EXPECT_TRUE(text.starts_with("error following redirect for url (" + s.url(c.path) + ")")) << text;
    EXPECT_NE(text.find("another origin"), std::string::npos) << text;
    EXPECT_NE(text.find(c.target), std::string::npos) << text;
    // Only the streamed case can fill this: the reader must not be handed any bytes of a refused
    // redirect.
    EXPECT_EQ(body, "");
  }
  // The service is shared with other tests, so a redirect that a failed case left unused must not
  // reach them.
  s.clear_faults();
  // Nothing at all arrived elsewhere: no header, no body, not even the bare request.
  for (const auto& request : other.requests("")) {
    ADD_FAILURE() << "127.0.0.2 received " << request["method"] << " " << request["path"] << " with X-Sync-Key "
                  << header(request, "x-sync-key").value_or("(none)") << ", X-Sync-Device "
                  << header(request, "x-sync-device").value_or("(none)") << ", Authorization "
                  << header(request, "authorization").value_or("(none)") << " and body " << request["body"];
  }
  EXPECT_EQ(s.requests("/api/elsewhere/"), std::vector<Json>{});
}

TEST(ServerClientRedirects, TheSameOriginIsFollowedWithTheSessionsHeaders) {
  StandIn& s = service();
  s.forget_requests();
  // The target differs from the source only in its query, so the redirect is limited to one use to
  // let the second request get a real answer.
  s.fault(Json{{"path", "/api/sync/devices"},
               {"status", 307},
               {"headers", {{"Location", s.url("/api/sync/devices?moved=1")}}},
               {"times", 1}});
  auto client = session::client(registered(s.origin()));
  ASSERT_TRUE(client) << client.error();
  auto answer = client->get("/api/sync/devices");
  ASSERT_TRUE(answer) << session::request_error(answer.error());
  EXPECT_EQ(answer->effective_url, s.url("/api/sync/devices?moved=1"));
  auto seen = s.requests("/api/sync/devices");
  ASSERT_EQ(seen.size(), 2u);
  // Both the redirected request and the one that followed it must carry the credentials.
  for (const auto& request : seen) {
    EXPECT_EQ(header(request, "authorization"), "Bearer bearer-secret");
    EXPECT_EQ(header(request, "x-sync-device"), "41");
    EXPECT_EQ(header(request, "x-sync-key"), "device-key-secret");
  }
}

// A command of a registered device, end to end: the roots it publishes are not published elsewhere.
TEST(ServerClientRedirects, ACommandOfARegisteredDeviceFailsAndSendsNothingElsewhere) {
  StandIn& s = service();
  StandIn& other = elsewhere();
  other.forget_requests();
  const std::string token = s.signed_in_user(::ostrel::testing::unique_name("redirected"));
  const auto home = std::filesystem::temp_directory_path() / ::ostrel::testing::unique_name("ostrel-redirect-");
  std::filesystem::create_directories(home);
  {
    // The inner scope ends the device before its home folder is removed.
    sync_testing::Device device(home, "ana", "machine-redirect");
    const Json roots = Json::array({{{"localPath", (home / "Belgeler").string()},
                                     {"relPath", "Belgeler"},
                                     {"kind", "dir"},
                                     {"mode", "rw"},
                                     {"enabled", true}}});
    // Registration runs before the redirect is set up, because the path to redirect contains the
    // device id it returns: id 12 gives "/api/sync/devices/12/roots".
    const Json cfg = device.value("sync_register", {{"token", token},
                                                    {"api", s.origin()},
                                                    {"name", "Ana PC"},
                                                    {"platform", "linux"},
                                                    {"replaceDeviceId", nullptr},
                                                    {"roots", roots},
                                                    {"mirrorRoot", nullptr}});
    const std::string path = "/api/sync/devices/" + std::to_string(cfg["deviceId"].get<std::int64_t>()) + "/roots";
    // Limited to PUT but not to a number of uses, so it is cleared right after the command.
    s.fault(Json{{"method", "PUT"}, {"path", path}, {"status", 307}, {"headers", {{"Location", other.url(path)}}}});
    const std::string error = device.error("sync_set_roots", {{"roots", roots}});
    s.clear_faults();
    EXPECT_EQ(error, "error following redirect for url (" + s.url(path) + "): the service sent it to another origin (" +
                         other.url(path) + "), which is not given the session's credentials");
  }
  EXPECT_EQ(other.requests(""), std::vector<Json>{});
  // With an error code, a failed cleanup does not throw and so does not fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

}  // namespace
}  // namespace ostrel::sync
