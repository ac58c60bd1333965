// What is copied while nobody is signed in never reaches a pool.

#include "devices.h"

#include <gtest/gtest.h>

namespace ostrel::clipsync {
namespace {

using namespace testkit;

TEST_F(ClipboardDevices, NothingCopiedAfterSigningOutReachesThePool) {
  // Signing in as the page does: the engine's start hands the token over, then the watcher is started.
  auto sign_in = [&] {
    a_->value("sync_start", {{"token", token_}, {"api", service_.origin()}});
    a_->value("clip_start");
  };
  auto posts_to_pool = [&] {
    std::size_t n = 0;
    for (auto& r : service_.requests("/api/sync/clipboard"))
      if (r["method"] == "POST") ++n;
    return n;
  };
  sign_in();
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", Json::array()}}));
  xclip_set(*display_a_, "UTF8_STRING", write_file("in", "oturum açıkken"));
  ASSERT_EQ(pool_of(1).size(), 1u);

  // The page's sign-out stops the engine; the watcher keeps running.
  a_->value("sync_stop");
  service_.forget_requests();
  xclip_set(*display_a_, "UTF8_STRING", write_file("out", "oturum kapalıyken"));
  // Signed in, a copied text leaves at the next tick: three whole ticks pass without one.
  ticks_pass({a_.get()}, 3);
  EXPECT_EQ(posts_to_pool(), 0u) << pool().dump();
  // Sending by hand is refused too, before any request.
  EXPECT_EQ(a_->run("clip_send_now")["error"], "Oturum kapalı; pano gönderilmedi");
  EXPECT_EQ(service_.requests("/api/sync/clipboard").size(), 0u);
  EXPECT_EQ(service_.requests("/api/sync/blocks").size(), 0u);

  // Signing in again resumes sending.
  sign_in();
  xclip_set(*display_a_, "UTF8_STRING", write_file("again", "yeniden açık"));
  Json items = pool_of(2);
  ASSERT_EQ(items.size(), 2u) << items.dump();
  EXPECT_EQ(items[0]["text"], "yeniden açık");
  EXPECT_EQ(items[1]["text"], "oturum açıkken");
}

}  // namespace
}  // namespace ostrel::clipsync
