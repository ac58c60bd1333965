/*
 * Starts the two loopback peers before the tests, publishes their addresses through environment
 * variables and removes them afterwards. The accessors dereference the shared pointers, so they
 * may be called only between SetUp and TearDown. Commands run through dispatch, which finds the
 * row in the command table and calls its handler.
 */
#include "net/environment.h"

#include "app/command_table.h"
#include "base/dispatcher.h"
#include "test_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace ostrel::net_testing {
namespace {

// The process id keeps test programs running side by side out of each other's directory.
std::filesystem::path scratch() {
  static const auto dir = std::filesystem::temp_directory_path() / ("ostrel-net-test-" + std::to_string(getpid()));
  return dir;
}

std::unique_ptr<ostrel::testing::ProtocolPeer> secure;
std::unique_ptr<ostrel::testing::ProtocolPeer> plain;

// The settings are read once per process, so the peers are named before the first test runs.
class Services : public ::testing::Environment {
 public:
  void SetUp() override {
    auto authority = ostrel::testing::TestAuthority::create(scratch());
    secure = std::make_unique<ostrel::testing::ProtocolPeer>(
        ostrel::testing::ProtocolPeer::Tls{authority.server_cert, authority.server_key});
    plain = std::make_unique<ostrel::testing::ProtocolPeer>();
    setenv("ZEMLOR_EXTRA_CA", authority.ca_cert.c_str(), 1);
    setenv("ZEMLOR_IP_INFO_SERVICE", secure->origin().c_str(), 1);
    // The trailing slash is deliberate input: the DNS test still expects request paths that begin
    // with a single slash.
    setenv("ZEMLOR_DNS_RESOLVER", (secure->origin() + "/").c_str(), 1);
  }
  void TearDown() override {
    secure.reset();
    plain.reset();
    std::filesystem::remove_all(scratch());
  }
};
// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object and deletes it.
const auto* const services = ::testing::AddGlobalTestEnvironment(new Services);

}  // namespace

ostrel::testing::ProtocolPeer& secure_service() { return *secure; }
ostrel::testing::ProtocolPeer& plain_service() { return *plain; }

Result dispatch(const std::string& name, json args) {
  // One app serves every call, so state a command leaves in it lasts into later tests.
  static ostrel::testing::TestApp app;
  Dispatcher dispatcher{command_table()};
  const CommandRow* row = dispatcher.find(name);
  if (!row) return std::unexpected("no row " + name);
  Call call = ostrel::testing::json_call(app, name, std::move(args));
  return run_handler(*row, call);
}

}  // namespace ostrel::net_testing
