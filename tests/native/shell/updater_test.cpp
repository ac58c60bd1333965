// Which key the updater trusts: the deployment's, and a test key only under the test switch.

#include "shell/services/updater.h"

#include "canned_http.h"
#include "signing_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ostrel::shell::update;
namespace fs = std::filesystem;
using ostrel::testing::CannedHttp;
using ostrel::testing::SigningFolder;

namespace {

TEST(UpdaterKey, TheEnvironmentNamesAKeyOnlyUnderTheTestSwitch) {
  ::setenv("ZEMLOR_UPDATE_PUBKEY", "dGVzdC1rZXk=", 1);
  EXPECT_EQ(update_public_key("deployment-key", TestSwitch::Off), "deployment-key");
  EXPECT_EQ(update_public_key("", TestSwitch::Off), "");
  EXPECT_EQ(update_public_key("deployment-key", TestSwitch::On), "dGVzdC1rZXk=");
  ::unsetenv("ZEMLOR_UPDATE_PUBKEY");
  EXPECT_EQ(update_public_key("deployment-key", TestSwitch::On), "deployment-key");
}

TEST(Updater, AnUnknownUpdateIdIsRefused) {
  UpdaterConfig config;
  config.public_key = "key";
  Updater updater(config);
  auto downloaded = updater.download(5);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "unknown update id 5");
  auto installed = updater.install(5);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "unknown update id 5");
}

// A manifest and a package served from loopback, a key pair, and a program file to replace.
class UpdaterDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SigningFolder::tool_present()) << "minisign is missing: scripts/setup installs it";
    signing = std::make_unique<SigningFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    signing->make_key("release");
    package = "#!/bin/sh\necho new\n" + std::string(100'000, 'p');
    ostrel::testing::write_text(signing->dir() / "package", package);
    target = signing->dir() / "bin" / "zemlor-ostrel";
    fs::create_directories(target.parent_path());
    ostrel::testing::write_text(target, "old program");
  }
  Updater make(std::uint64_t max_package = 512ull << 20) {
    UpdaterConfig config;
    config.endpoint = server.url("/latest.json");
    config.public_key = signing->encoded_public_key("release");
    config.product = "com.zemlor.ostrel";
    config.current_version = "0.1.2";
    config.platform = "linux-x86_64";
    config.max_package = max_package;
    config.target = [this]() -> std::expected<fs::path, std::string> { return target; };
    return Updater(config);
  }
  void offer(const std::string& url, const std::string& signature) {
    nlohmann::ordered_json manifest{{"version", "0.2.0"},
                                    {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
    server.set("/latest.json", {200, "Content-Type: application/json\r\n", manifest.dump(), 0});
  }
  std::uint32_t checked(Updater& updater) {
    auto check = updater.check(std::chrono::seconds(10));
    EXPECT_TRUE(check) << check.error();
    EXPECT_TRUE(check && check->is_object());
    return check && check->is_object() ? (*check)["rid"].get<std::uint32_t>() : 0;
  }
  std::vector<std::string> beside_target() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(target.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }

  CannedHttp server;
  std::unique_ptr<SigningFolder> signing;
  std::string package;
  fs::path target;
};

TEST_F(UpdaterDownload, OnlyAPackageSignedAsTheOfferedVersionIsInstalled) {
  server.set("/package", {200, "", package, 0});
  struct Case {
    const char* what;
    std::string comment;
    std::string error;
  };
  const Case refused[] = {
      {"signed as an older version", SigningFolder::release_comment("linux-x86_64", "0.0.1"),
       "update rejected: the package is signed as com.zemlor.ostrel 0.0.1 for linux-x86_64, not com.zemlor.ostrel "
       "0.2.0 for linux-x86_64"},
      {"signed for another platform", SigningFolder::release_comment("linux-aarch64"),
       "update rejected: the package is signed as com.zemlor.ostrel 0.2.0 for linux-aarch64, not com.zemlor.ostrel "
       "0.2.0 for linux-x86_64"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    offer(server.url("/package"), signing->sign(signing->dir() / "package", "release", false, c.comment));
    auto updater = make();
    auto r = updater.download_and_install(checked(updater));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(ostrel::testing::read_text(target), "old program");
    EXPECT_EQ(beside_target(), std::vector<std::string>{"zemlor-ostrel"});
  }
  offer(server.url("/package"), signing->sign(signing->dir() / "package", "release"));
  auto updater = make();
  auto rid = checked(updater);
  ASSERT_TRUE(updater.download(rid));
  // The verified package waits beside the program until it is installed.
  EXPECT_EQ(beside_target().size(), 2u);
  ASSERT_TRUE(updater.install(rid));
  EXPECT_EQ(ostrel::testing::read_text(target), package);
  EXPECT_EQ(beside_target(), std::vector<std::string>{"zemlor-ostrel"});
}

TEST_F(UpdaterDownload, APackageOverTheSizeLimitOrNotOverHttpsIsRefused) {
  auto signature = signing->sign(signing->dir() / "package", "release");
  server.set("/package", {200, "", package, 0});
  server.set("/endless", {200, "", "", 1ull << 40});
  // However the address arrives, a package not over HTTPS is refused with the same documented text.
  server.set("/to-file", {302, "Location: file:///etc/passwd\r\n", "", 0});
  server.set("/to-http", {301, "Location: http://updates.example.test/package\r\n", "", 0});
  struct Case {
    const char* what;
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"a length over the limit", server.url("/package"),
       "update download failed: the package is larger than 50000 bytes"},
      {"an endless body", server.url("/endless"), "update download failed: the package is larger than 50000 bytes"},
      {"plain HTTP to another host", "http://updates.example.test/package",
       "update rejected: the package address is not HTTPS: http://updates.example.test/package"},
      {"a redirect to a local file", server.url("/to-file"),
       "update rejected: the package address is not HTTPS: file:///etc/passwd"},
      {"a redirect to plain HTTP on another host", server.url("/to-http"),
       "update rejected: the package address is not HTTPS: http://updates.example.test/package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.url, signature);
    auto updater = make(50'000);
    auto r = updater.download_and_install(checked(updater));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(ostrel::testing::read_text(target), "old program");
    EXPECT_EQ(beside_target(), std::vector<std::string>{"zemlor-ostrel"});
  }
  EXPECT_TRUE(package_url_allowed("https://cdn.example.test/p"));
  EXPECT_TRUE(package_url_allowed("http://127.0.0.1:8080/p"));
  EXPECT_FALSE(package_url_allowed("http://10.0.0.1/p"));
  EXPECT_FALSE(package_url_allowed("file:///tmp/p"));
}

TEST_F(UpdaterDownload, AManifestTooLongOrTooDeepIsRefused) {
  auto updater = make();
  server.set("/latest.json", {200, "", std::string(300'000, '[') + std::string(300'000, ']'), 0});
  auto deep = updater.check(std::chrono::seconds(10));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "update manifest: JSON nested deeper than 512 levels");
  server.set("/latest.json", {200, "", "", 1ull << 40});
  auto endless = updater.check(std::chrono::seconds(10));
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "update check failed: the body is longer than 1048576 bytes");
}

}  // namespace
