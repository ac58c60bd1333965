// Copies made on two devices at nearly the same moment: whatever order the service numbers them in and the
// hub's pushes arrive in, both devices end with the pool's newest item. A device counts the items it sent
// itself among the ones it knows, so the other device's older item never replaces its own newer one.

#include "devices.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::clipsync {
namespace {

using namespace testkit;

TEST_F(ClipboardDevices, CopiesOnTwoDevicesAtOnceLeaveBothWithThePoolsNewest) {
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", {id_b_}}}));
  b_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", {id_a_}}}));
  struct Side {
    ClipDevice* device;
    const Display* display;
    std::int64_t id;
  };
  const Side a{a_.get(), display_a_.get(), id_a_}, b{b_.get(), display_b_.get(), id_b_};
  // Two rounds, each device copying first once; each device's watcher sends its own copy.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Side& first = round == 0 ? a : b;
    const Side& second = round == 0 ? b : a;
    const std::size_t before = pool().size();
    const std::string tag = std::to_string(round);
    xclip_set(*first.display, "UTF8_STRING", write_file("first" + tag, "önce kopyalanan " + tag));
    xclip_set(*second.display, "UTF8_STRING", write_file("second" + tag, "hemen sonra kopyalanan " + tag));
    Json items = pool_of(before + 2);
    ASSERT_EQ(items.size(), before + 2) << items.dump();
    const Json newest = items[0], older = items[1];
    ASSERT_NE(newest["deviceId"], older["deviceId"]) << items.dump();

    // The hub pushes each item to the device that did not send it, after both were sent: the device that
    // sent the newest knows it is newer than the other's, the other takes it.
    const Side& sent_newest = newest["deviceId"] == a.id ? a : b;
    const Side& sent_older = newest["deviceId"] == a.id ? b : a;
    EXPECT_EQ(sent_newest.device->value("clip_received", {{"item", older}}), false);
    EXPECT_EQ(sent_older.device->value("clip_received", {{"item", newest}}), true);
    EXPECT_EQ(xclip_get(*a.display), newest["text"].get<std::string>());
    EXPECT_EQ(xclip_get(*b.display), newest["text"].get<std::string>());
    // Neither sends what it now holds back to the pool.
    ticks_pass({a_.get(), b_.get()}, 2);
    EXPECT_EQ(pool().size(), before + 2) << pool().dump();
  }
}

// The other device's item can arrive while this device's own copy is still on its way to the service, before
// the service has numbered it: it waits for that send, and then it is the older one.
TEST_F(ClipboardDevices, APushThatArrivesWhileTheOwnCopyIsBeingSentWaitsAndIsOlder) {
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", {id_b_}}}));
  b_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", {id_a_}}}));
  xclip_set(*display_a_, "UTF8_STRING", write_file("a.txt", "A'nın metni"));
  Json from_a = pool_of(1);
  ASSERT_EQ(from_a.size(), 1u);

  // B's copy is held up on its way: the service takes its time before it makes the item.
  service_.fault({{"method", "POST"}, {"path", "/api/sync/clipboard"}, {"stallMs", 3000}, {"times", 1}});
  service_.forget_requests();
  xclip_set(*display_b_, "UTF8_STRING", write_file("b.txt", "B'nin metni"));
  ASSERT_TRUE(testing::waited_for(
      "B's send to reach the service", [&] { return !service_.requests("/api/sync/clipboard").empty(); }, 10s, 20ms));
  // A's item is pushed to B meanwhile.
  EXPECT_EQ(b_->value("clip_received", {{"item", from_a[0]}}), false);
  Json items = pool_of(2);
  ASSERT_EQ(items.size(), 2u);
  ASSERT_EQ(items[0]["deviceId"], id_b_);
  EXPECT_EQ(a_->value("clip_received", {{"item", items[0]}}), true);
  EXPECT_EQ(xclip_get(*display_a_), "B'nin metni");
  EXPECT_EQ(xclip_get(*display_b_), "B'nin metni");
}

}  // namespace
}  // namespace ostrel::clipsync
