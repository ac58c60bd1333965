// The known-hosts store: its fingerprint form, trust on first use, and its refusals.

#include "ssh/known_hosts.h"
#include "ssh_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

namespace ostrel::ssh {
namespace {

using ssh_testing::read_file;
using ssh_testing::write_file;

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(Fingerprint, IsUnpaddedStandardBase64OfTheDigest) {
  struct Case {
    const char* digest_hex;
    const char* text;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "//////////////////////////////////////////8"},
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0"},
  };
  for (const auto& c : cases) {
    std::string text = fingerprint_text(from_hex(c.digest_hex));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.size(), 43u);
  }
}

class KnownHostsTest : public ::testing::Test {
 protected:
  ssh_testing::SshTestApp app;
  ClientHandler handler(const std::string& host, std::uint16_t port) const { return {host, app.known_hosts(), port}; }
};

TEST_F(KnownHostsTest, FirstUseCreatesTheFolderAndWritesThePrettyEntry) {
  ASSERT_FALSE(std::filesystem::exists(app.data));
  auto verdict = handler("10.0.0.5", 22).check_server_key("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  EXPECT_TRUE(verdict.accepted);
  EXPECT_EQ(read_file(app.known_hosts()), "{\n  \"10.0.0.5:22\": \"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\"\n}");
  // Nothing but the store is left in the folder (no temporary file).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app.data), {}), 1);
}

TEST_F(KnownHostsTest, SameKeyIsAcceptedWithoutRewritingAndAChangedKeyIsRefused) {
  ASSERT_TRUE(handler("::1", 2222).check_server_key("first").accepted);
  struct stat before {};
  ASSERT_EQ(::stat(app.known_hosts().c_str(), &before), 0);
  const std::string stored = read_file(app.known_hosts());
  EXPECT_EQ(stored, "{\n  \"::1:2222\": \"first\"\n}");

  EXPECT_TRUE(handler("::1", 2222).check_server_key("first").accepted);
  auto refused = handler("::1", 2222).check_server_key("second");
  EXPECT_FALSE(refused.accepted);
  EXPECT_FALSE(refused.reason.empty());

  struct stat after {};
  ASSERT_EQ(::stat(app.known_hosts().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "the store was rewritten";
  EXPECT_EQ(read_file(app.known_hosts()), stored);
}

TEST_F(KnownHostsTest, HostsAndPortsAreSeparateEntriesAndCaseMatters) {
  for (auto [host, port] :
       {std::pair{"example.org", 22}, {"Example.org", 22}, {"example.org", 2222}, {"127.0.0.1", 22}})
    EXPECT_TRUE(handler(host, static_cast<std::uint16_t>(port)).check_server_key(std::string(host) + "-key").accepted);
  json stored = json::parse(read_file(app.known_hosts()));
  EXPECT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored["Example.org:22"], "Example.org-key");
  EXPECT_EQ(stored["example.org:2222"], "example.org-key");
  EXPECT_TRUE(handler("EXAMPLE.ORG", 22).check_server_key("other").accepted) << "a new spelling is a new host";
}

TEST_F(KnownHostsTest, AnExistingStoreThatCannotBeParsedRefusesAndStaysUntouched) {
  const std::string damaged[] = {
      "[\"a\", \"b\"]",
      "{\"h:22\": 5}",
      "{\"h:22\": \"ok\", \"g:22\": null}",
      "{\"h:22\": \"ok\"",
      "",
      std::string("{\"h:22\": \"\xff\"}"),
  };
  for (const auto& content : damaged) {
    std::filesystem::create_directories(app.data);
    write_file(app.known_hosts(), content);
    auto verdict = handler("new-host", 22).check_server_key("key");
    EXPECT_FALSE(verdict.accepted) << content;
    EXPECT_NE(verdict.reason.find("known_hosts.json"), std::string::npos) << verdict.reason;
    EXPECT_EQ(read_file(app.known_hosts()), content);
  }
}

TEST_F(KnownHostsTest, AStoreThatCannotBeReadRefuses) {
  std::filesystem::create_directories(app.known_hosts());  // a folder where the file belongs
  EXPECT_FALSE(handler("h", 22).check_server_key("key").accepted);
  EXPECT_TRUE(std::filesystem::is_directory(app.known_hosts()));
}

TEST_F(KnownHostsTest, AKeyAcceptedWhenTheWriteFailedIsRememberedForTheRun) {
  // The data folder's place is taken by a file: the store can be neither created nor written.
  std::filesystem::create_directories(app.root);
  write_file(app.data, "not a folder");
  const ClientHandler h{"remembered-host", app.data / "known_hosts.json", 22};
  EXPECT_TRUE(h.check_server_key("key-one").accepted);
  EXPECT_FALSE(std::filesystem::is_directory(app.data));
  EXPECT_TRUE(h.check_server_key("key-one").accepted);
  EXPECT_FALSE(h.check_server_key("key-two").accepted) << "a failed write made the next connection a first use";
}

TEST_F(KnownHostsTest, ConcurrentFirstUsesKeepEveryEntry) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 24; ++i)
    threads.emplace_back(
        [this, i] { handler("host-" + std::to_string(i), 22).check_server_key("k" + std::to_string(i)); });
  for (auto& t : threads) t.join();
  json stored = json::parse(read_file(app.known_hosts()));
  ASSERT_EQ(stored.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(stored["host-" + std::to_string(i) + ":22"], "k" + std::to_string(i));
}

}  // namespace
}  // namespace ostrel::ssh
