#pragma once
// The loopback OpenSSH servers that scripts/lib/servers/sshd.sh starts, as the tests see them, and helpers
// shared by the SSH and SFTP tests.

#include "app/command_table.h"
#include "app/setup.h"
#include "base/command.h"
#include "base/dispatcher.h"
#include "ssh/connection.h"
#include "test_app.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace ostrel {
// Readable failures: the answer's JSON or its error text.
inline void PrintTo(const Result& r, std::ostream* os) {
  if (r) *os << "value " << r->dump(-1, ' ', false, json::error_handler_t::replace);
  else *os << "error \"" << r.error() << "\"";
}
}  // namespace ostrel

namespace ostrel::ssh_testing {

// The variable's value; the test fails with a clear message when the servers were not started.
inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    ADD_FAILURE() << name
                  << " is not set: start the OpenSSH test servers first (scripts/test does; by hand: "
                     "source scripts/lib/servers.sh && servers_start sshd)";
    return {};
  }
  return v;
}

inline std::uint16_t port() { return static_cast<std::uint16_t>(std::stoi("0" + env("OSTREL_SSH_PORT"))); }
inline std::uint16_t swap_port() { return static_cast<std::uint16_t>(std::stoi("0" + env("OSTREL_SSH_SWAP_PORT"))); }

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// A test application with a fresh data folder of its own (its own known_hosts.json).
struct SshTestApp : testing::TestApp {
  SshTestApp() {
    auto base = std::filesystem::temp_directory_path() /
                ("ostrel-ssh-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::remove_all(base);
    data = base / "data";
    cache = base / "cache";
    root = base;
    register_states(*this);
  }
  ~SshTestApp() override { std::filesystem::remove_all(root); }
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path known_hosts() const { return data / "known_hosts.json"; }
  std::filesystem::path root;
};

inline ssh::ConnectArgs password_login() {
  return {env("OSTREL_SSH_HOST"), port(), env("OSTREL_SSH_PASSWORD_USER"), env("OSTREL_SSH_PASSWORD"), std::nullopt};
}

inline ssh::ConnectArgs key_login(const char* key_variable, std::optional<std::string> passphrase = std::nullopt) {
  return {env("OSTREL_SSH_HOST"), port(), env("OSTREL_SSH_KEY_USER"), std::move(passphrase),
          read_file(env(key_variable))};
}

inline json connect_json(const ssh::ConnectArgs& a) {
  json j = json::object();
  j["host"] = a.host;
  j["port"] = a.port;
  j["username"] = a.username;
  j["password"] = a.password ? json(*a.password) : json(nullptr);
  j["privateKey"] = a.private_key ? json(*a.private_key) : json(nullptr);
  return j;
}

// Runs a command of the real table on the calling thread.
inline Result dispatch(App& app, const std::string& name, json args) {
  static const Dispatcher dispatcher{command_table()};
  const CommandRow* row = dispatcher.find(name);
  if (!row) return std::unexpected("no command " + name);
  Call call = testing::json_call(app, name, std::move(args));
  return run_handler(*row, call);
}

// Polls the condition until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return testing::wait_until(done, limit);
}

// The output of one shell command run through ssh-keygen and friends.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace ostrel::ssh_testing
