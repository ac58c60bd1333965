#include "fake_window.h"
#include "shell/window_events.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(CloseButton, HidesEveryTimeAndNoticesOnlyTheFirstTime) {
  testing::FakeWindow window;
  std::atomic<bool> shown{false};
  std::vector<std::pair<std::string, std::string>> notices;
  auto notify = [&](std::string title, std::string body) { notices.emplace_back(title, body); };

  shell::on_close_request(window, shown, notify);
  EXPECT_EQ(window.ops, std::vector<std::string>{"hide"});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, "Zemlor arka planda çalışıyor");
  EXPECT_EQ(notices[0].second,
            "Uygulama simge durumunda kalmaya devam ediyor. Açmak için tepsideki simgeye tıkla; tamamen "
            "kapatmak için simge menüsünden Çıkış.");
  EXPECT_TRUE(shown.load());

  shell::on_close_request(window, shown, notify);
  shell::on_close_request(window, shown, notify);
  EXPECT_EQ(window.ops, (std::vector<std::string>{"hide", "hide", "hide"}));
  EXPECT_EQ(notices.size(), 1u);
}

TEST(CloseButton, ANoticeThatFailsIsNotRetried) {
  testing::FakeWindow window;
  std::atomic<bool> shown{false};
  int attempts = 0;
  auto failing = [&](std::string, std::string) { ++attempts; };  // the desktop had no notification service
  shell::on_close_request(window, shown, failing);
  shell::on_close_request(window, shown, failing);
  EXPECT_EQ(attempts, 1);
}

}  // namespace
}  // namespace ostrel
