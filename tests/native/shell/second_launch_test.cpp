#include "shell/activation_token.h"
#include "shell/second_launch.h"
#include "test_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class OwnToken : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ostrel-own-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    path = dir / "zemlor-activation-token";
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir, path;
};

// A first instance started for a deep link wrote the token; it removes it, so a later hand-over without
// a token of its own does not raise with this stale one.
TEST_F(OwnToken, FirstInstanceRemovesTheTokenItsLaunchWrote) {
  std::vector<std::string> args{"/usr/bin/zemlor-ostrel", "zemlor://share/abc"};
  ASSERT_TRUE(activation::hand_off(" tok-1 ", args, path));
  EXPECT_TRUE(shell::discard_own_token(path, " tok-1 "));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(activation::take(path), std::nullopt);  // the later raise finds no token
}

TEST_F(OwnToken, ATokenWrittenSinceByAnotherLaunchStays) {
  { std::ofstream(path, std::ios::binary) << "tok-2"; }
  for (const char* mine : {"tok-1", "tok-", "tok-22", ""}) {
    EXPECT_FALSE(shell::discard_own_token(path, mine)) << mine;
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_EQ(activation::take(path), "tok-2");
  EXPECT_FALSE(shell::discard_own_token(path, "tok-2"));  // no file: nothing to remove
}

TEST_F(OwnToken, NeverFollowsALink) {
  auto target = dir / "elsewhere";
  { std::ofstream(target) << "tok"; }
  fs::create_symlink(target, path);
  EXPECT_FALSE(shell::discard_own_token(path, "tok"));
  EXPECT_TRUE(fs::exists(target));
}

TEST(SecondLaunch, AnnouncesLinksThenRaises) {
  testing::TestApp app;
  std::vector<std::string> own{"/usr/bin/zemlor-ostrel"};
  shell::deep_link::DeepLinks links(own);
  std::vector<std::string> order;
  auto raise = [&] {
    std::lock_guard lock(app.mutex);
    order.push_back("raise after " + std::to_string(app.events.size()) + " events");
  };

  shell::on_second_launch(app, links, {{"/usr/bin/zemlor-ostrel", "zemlor://share/abc"}, "/home/u"}, raise);
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "deep-link://new-url");
  EXPECT_EQ(app.events[0].second, json({"zemlor://share/abc"}));

  // Without a link nothing is announced, and the window is still raised.
  shell::on_second_launch(app, links, {{"/usr/bin/zemlor-ostrel"}, "/"}, raise);
  EXPECT_EQ(app.events.size(), 1u);
  EXPECT_EQ(order, (std::vector<std::string>{"raise after 1 events", "raise after 1 events"}));
}

}  // namespace
}  // namespace ostrel
