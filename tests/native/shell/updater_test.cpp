// Which key the updater trusts: the deployment's, and a test key only under the test switch.

#include "shell/services/updater.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ostrel::shell::update;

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

}  // namespace
