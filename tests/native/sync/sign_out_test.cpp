// Signing out while a pass of the engine is under way. The session ends on the service (its token is
// revoked, so the pass's request in flight meets 401) and the page stops the engine as it does at
// sign-out (sync_stop). The pass ends at once without reporting that failure and without one more
// request; the token is forgotten until the next sign-in brings one.

#include "engine_fixture.h"
#include "local_device.h"
#include "sync/engine.h"

#include <thread>

namespace ostrel::sync_testing {
namespace {

using namespace std::chrono_literals;
using sync::Engine;

struct InFlight {
  const char* method;
  const char* path;
};
void PrintTo(const InFlight& at, std::ostream* out) { *out << at.method << ' ' << at.path; }

class SignOutDuringAPass : public ::testing::TestWithParam<InFlight> {
 protected:
  void SetUp() override {
    user_ = unique_name("signout");
    token_ = service().signed_in_user(user_);
    root_ = scratch_.path / "Belgeler";
    write_file(root_ / "bir.txt", "bir");
    Result cfg = device_.run("sync_register", {{"token", token_},
                                               {"api", service().origin()},
                                               {"name", "Out PC"},
                                               {"platform", "linux"},
                                               {"replaceDeviceId", nullptr},
                                               {"roots", Json::array({dir_root(root_, "Belgeler")})},
                                               {"mirrorRoot", nullptr}});
    ASSERT_TRUE(cfg.has_value()) << cfg.error();
    device_id_ = (*cfg)["deviceId"].get<std::int64_t>();
    std::lock_guard lock(device_.state->mutex);
    device_.state->inner.running = true;
  }
  void TearDown() override {
    service().clear_faults();
    device_.state->engine.stop_then([] {});
  }

  // This device's recorded requests, in arrival order.
  std::vector<Json> device_requests() {
    std::vector<Json> out;
    for (auto& r : service().requests("/api/"))
      if (r["headers"].value("x-sync-device", "") == std::to_string(device_id_)) out.push_back(r);
    return out;
  }
  static bool is(const Json& r, const InFlight& at) { return r["method"] == at.method && r["path"] == at.path; }

  // Ends the session of the device's token from another session of the same user, as a sign-out
  // elsewhere or a revocation does; answers the other session's token.
  std::string end_session() {
    auto login = service().call("POST", "/api/auth/login", Json{{"username", user_}, {"password", "parola1234"}});
    const std::string other = Json::parse(login.body)["token"].get<std::string>();
    const http::HeaderList bearer{{"Authorization", "Bearer " + other}};
    for (const auto& s : Json::parse(service().call("GET", "/api/auth/sessions", std::nullopt, bearer).body)) {
      if (s["isCurrent"].get<bool>()) continue;
      auto revoked =
          service().call("POST", "/api/auth/sessions/" + std::to_string(s["id"].get<std::int64_t>()) + "/revoke",
                         Json::object(), bearer);
      if (revoked.status != 200) throw std::runtime_error("revoke: " + revoked.body);
    }
    return other;
  }

  ScratchDir scratch_{"sign-out"};
  LocalDevice device_{scratch_.path / "data"};
  std::string user_;
  std::string token_;
  std::filesystem::path root_;
  std::int64_t device_id_ = 0;
};

TEST_P(SignOutDuringAPass, EndsQuietlyAndForgetsTheToken) {
  const InFlight at = GetParam();
  service().fault({{"method", at.method}, {"path", at.path}, {"stallMs", 1500}, {"times", 1}});
  sync::EngineOptions options;
  options.watch = false;
  Engine engine(device_.app, *device_.state, options);

  std::string other;
  std::thread sign_out([&] {
    auto arrived = [&] {
      for (const auto& r : device_requests())
        if (is(r, at)) return true;
      return false;
    };
    testing::wait_until(arrived, 60s, 20ms);
    other = end_session();
    Result stopped = device_.run("sync_stop");
    EXPECT_TRUE(stopped.has_value());
  });
  // The first pass scans and commits, sends the heartbeat and pulls, in that order.
  Engine::Next next = engine.pass({});
  sign_out.join();
  // The pass ends where the sign-out found it; one whose last step was under way, at the next pass.
  if (next != Engine::Next::End) next = engine.pass({});

  EXPECT_EQ(next, Engine::Next::End);
  auto seen = device_requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(is(seen.back(), at)) << "a request after the sign-out: " << seen.back().dump();
  {
    std::lock_guard lock(device_.state->mutex);
    const session::Status& status = device_.state->inner.status;
    EXPECT_NE(status.state, "error");
    EXPECT_NE(status.state, "offline");
    EXPECT_FALSE(status.error.has_value()) << *status.error;
    EXPECT_TRUE(device_.state->inner.token.empty());
  }
  {
    std::lock_guard lock(device_.app.mutex);
    for (const auto& [name, payload] : device_.app.events) EXPECT_NE(name, "sync:error") << payload.dump();
  }

  // Signing in again brings the new token, and the engine's requests carry it.
  ASSERT_TRUE(device_.run("sync_start", {{"token", other}, {"api", service().origin()}}).has_value());
  {
    std::lock_guard lock(device_.state->mutex);
    EXPECT_EQ(device_.state->inner.token, other);
  }
  auto heartbeat_with_new_token = [&] {
    for (const auto& r : device_requests())
      if (r["path"] == "/api/sync/heartbeat" && r["headers"].value("authorization", "") == "Bearer " + other)
        return true;
    return false;
  };
  EXPECT_TRUE(testing::waited_for("a heartbeat with the new token", heartbeat_with_new_token, 30s, 50ms));
}

INSTANTIATE_TEST_SUITE_P(Requests, SignOutDuringAPass,
                         ::testing::Values(InFlight{"POST", "/api/sync/commit"},
                                           InFlight{"POST", "/api/sync/heartbeat"},
                                           InFlight{"GET", "/api/sync/changes"}),
                         [](const auto& info) {
                           std::string name = info.param.path;
                           return name.substr(name.rfind('/') + 1);
                         });

}  // namespace
}  // namespace ostrel::sync_testing
