// What is copied while nobody is signed in never reaches a pool: not while signed out, not at the next
// sign-in, and not in the pool of another account that signs in next on the same machine, whose clipboard
// settings start fresh rather than as the last user left them.

#include "devices.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::clipsync {
namespace {

using namespace testkit;

// Signing in as the page does: the engine's start hands the token over, then the watcher is started.
void sign_in(ClipDevice& d, const std::string& token, const std::string& origin) {
  d.value("sync_start", {{"token", token}, {"api", origin}});
  d.value("clip_start");
}

std::size_t posts_to_pool(testing::StandIn& service) {
  std::size_t n = 0;
  for (auto& r : service.requests("/api/sync/clipboard"))
    if (r["method"] == "POST") ++n;
  return n;
}

TEST_F(ClipboardDevices, NothingCopiedAfterSigningOutReachesThePool) {
  sign_in(*a_, token_, service_.origin());
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", Json::array()}}));
  xclip_set(*display_a_, "UTF8_STRING", write_file("in", "oturum açıkken"));
  ASSERT_EQ(pool_of(1).size(), 1u);

  // The page's sign-out stops the engine; the watcher keeps running.
  a_->value("sync_stop");
  service_.forget_requests();
  xclip_set(*display_a_, "UTF8_STRING", write_file("out", "oturum kapalıyken"));
  // Signed in, a copied text leaves at the next tick: three whole ticks pass without one.
  ticks_pass({a_.get()}, 3);
  EXPECT_EQ(posts_to_pool(service_), 0u) << pool().dump();

  // Signing in again does not send what was copied in between.
  sign_in(*a_, token_, service_.origin());
  ticks_pass({a_.get()}, 3);
  EXPECT_EQ(posts_to_pool(service_), 0u) << pool().dump();

  // Sending by hand while signed out is refused too, before any request.
  a_->value("sync_stop");
  xclip_set(*display_a_, "UTF8_STRING", write_file("by-hand", "elle gönderilecek"));
  EXPECT_EQ(a_->run("clip_send_now")["error"], "Oturum kapalı; pano gönderilmedi");
  EXPECT_EQ(service_.requests("/api/sync/clipboard").size(), 0u);
  EXPECT_EQ(service_.requests("/api/sync/blocks").size(), 0u);

  // Once signed in, what is copied then is sent.
  sign_in(*a_, token_, service_.origin());
  xclip_set(*display_a_, "UTF8_STRING", write_file("again", "yeniden açık"));
  Json items = pool_of(2);
  ASSERT_EQ(items.size(), 2u) << items.dump();
  EXPECT_EQ(items[0]["text"], "yeniden açık");
  EXPECT_EQ(items[1]["text"], "oturum açıkken");
}

TEST_F(ClipboardDevices, TheNextUserOfTheMachineGetsNeitherTheLastUsersCopiesNorHerSettings) {
  sign_in(*a_, token_, service_.origin());
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", {id_b_}}}));
  xclip_set(*display_a_, "UTF8_STRING", write_file("ayse", "ayşe'nin metni"));
  ASSERT_EQ(pool_of(1).size(), 1u);
  // Taking her own registration over again keeps her settings: they belong to it.
  const Json hers_before = a_->value("clip_settings");
  a_->value("sync_rekey", {{"token", token_}, {"api", service_.origin()}, {"deviceId", id_a_}});
  EXPECT_EQ(a_->value("clip_settings"), hers_before);

  // Ayşe signs out and copies a password; then Mehmet signs in on the same machine and sets it up for his
  // account.
  a_->value("sync_stop");
  xclip_set(*display_a_, "UTF8_STRING", write_file("secret", "ayşe'nin parolası"));
  ticks_pass({a_.get()});
  const std::string mehmet = service_.signed_in_user("mehmet");
  register_device(*a_, "Mehmet'in masaüstü", mehmet);
  sign_in(*a_, mehmet, service_.origin());
  EXPECT_EQ(a_->value("clip_settings").dump(),
            R"({"autoSend":false,"autoReceiveFrom":[],"maxMb":20,"sendText":false,"sendImage":false,"sendFile":false})")
      << "Ayşe's settings carried over to Mehmet's account";

  // Mehmet turns sending on himself: the password copied before he signed in stays here all the same.
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", Json::array()}}));
  ticks_pass({a_.get()}, 3);
  EXPECT_EQ(pool(mehmet).size(), 0u) << pool(mehmet).dump();
  xclip_set(*display_a_, "UTF8_STRING", write_file("mehmet", "mehmet'in metni"));
  Json his = pool_of(1, mehmet);
  ASSERT_EQ(his.size(), 1u);
  EXPECT_EQ(his[0]["text"], "mehmet'in metni");
  Json hers = pool();
  ASSERT_EQ(hers.size(), 1u) << hers.dump();
  EXPECT_EQ(hers[0]["text"], "ayşe'nin metni");
}

// Mehmet signs in through the window on the machine Ayşe set up, without a registration of his own: her
// settings and her device are hers, so nothing he copies is sent (and never under her device), and both are
// hers again when she signs back in.
TEST_F(ClipboardDevices, AnotherAccountSigningInWithoutARegistrationGetsNeitherHerSettingsNorHerDevice) {
  sign_in(*a_, token_, service_.origin());
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", {id_b_}}}));
  const Json hers = a_->value("clip_settings");
  a_->value("sync_stop");

  const std::string mehmet = service_.signed_in_user("mehmet");
  service_.forget_requests();
  sign_in(*a_, mehmet, service_.origin());
  EXPECT_EQ(a_->value("clip_settings").dump(),
            R"({"autoSend":false,"autoReceiveFrom":[],"maxMb":20,"sendText":false,"sendImage":false,"sendFile":false})")
      << "Ayşe's settings carried over to Mehmet";
  EXPECT_TRUE(a_->value("sync_config")["deviceId"].is_null()) << "her device was lent to him";
  EXPECT_TRUE(a_->value("agent_identity").is_null());
  // Sending is off for him (its watcher sleeps), and so is each kind for a send by hand.
  xclip_set(*display_a_, "UTF8_STRING", write_file("mehmet", "mehmet'in metni"));
  EXPECT_EQ(a_->run("clip_send_now")["error"], "Metin gönderimi kapalı (Pano ayarları)");
  EXPECT_EQ(posts_to_pool(service_), 0u) << pool(mehmet).dump();
  for (const auto& r : service_.requests("/api/")) EXPECT_FALSE(r["headers"].contains("x-sync-device")) << r.dump();

  // Back to her: her settings and her device, and her copies leave again on their own.
  a_->value("sync_stop");
  sign_in(*a_, token_, service_.origin());
  EXPECT_EQ(a_->value("clip_settings"), hers);
  EXPECT_EQ(a_->value("sync_config")["deviceId"], id_a_);
  xclip_set(*display_a_, "UTF8_STRING", write_file("ayse", "ayşe yine"));
  Json items = pool_of(1);
  ASSERT_EQ(items.size(), 1u) << items.dump();
  EXPECT_EQ(items[0]["text"], "ayşe yine");
  EXPECT_EQ(items[0]["deviceId"], id_a_);
  EXPECT_EQ(pool(mehmet).size(), 0u) << pool(mehmet).dump();
}

// B takes A's image on its own; B's user signs out while the download is held, and Mehmet signs in there and
// copies a text: the image of the account that signed out never replaces it.
TEST_F(ClipboardDevices, AnItemFetchedAcrossASignOutNeverLandsOnTheNextUsersClipboard) {
  a_->value("clip_set_settings", kinds_on({{"autoSend", true}, {"autoReceiveFrom", Json::array()}}));
  b_->value("clip_set_settings", kinds_on({{"autoSend", false}, {"autoReceiveFrom", {id_a_}}}));
  auto png = root_ / "kirmizi.png";
  ASSERT_EQ(std::system(("convert -size 8x6 xc:'#c02020' '" + png.string() + "'").c_str()), 0);
  xclip_set(*display_a_, "image/png", png);
  Json items = pool_of(1);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0]["kind"], "image");

  // The service holds the download far longer than the sign-out and the next sign-in take.
  const std::string download =
      "/api/sync/clipboard/" + std::to_string(items[0]["id"].get<std::int64_t>()) + "/download";
  service_.fault({{"method", "GET"}, {"path", download}, {"stallMs", 20000}, {"times", 1}});
  const int receive = b_->send("clip_received", {{"item", items[0]}});
  ASSERT_TRUE(testing::wait_until([&] { return !service_.requests(download).empty(); }, 30s, 50ms));

  b_->value("sync_stop");
  const std::string mehmet = service_.signed_in_user("mehmet");
  sign_in(*b_, mehmet, service_.origin());
  xclip_set(*display_b_, "UTF8_STRING", write_file("mehmet", "mehmet'in metni"));

  Json answer = b_->answer(receive);
  EXPECT_NE(answer["value"], true) << answer.dump();
  EXPECT_EQ(xclip_get(*display_b_), "mehmet'in metni");
  std::string targets = xclip_get(*display_b_, "TARGETS");
  EXPECT_EQ(targets.find("image/png"), std::string::npos) << targets;
}

}  // namespace
}  // namespace ostrel::clipsync
