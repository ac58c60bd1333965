// The download command through the command runner against the stand-in: a version of a device this one
// does not mirror lands below the mirror root; paths, hashes and local edits are checked first.

#include "file_helpers.h"
#include "processes.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <fstream>

namespace ostrel::sync_testing {
namespace {

namespace fs = std::filesystem;

struct DownloadHome {
  DownloadHome() : path(fs::temp_directory_path() / unique_name("ostrel-download-")) { fs::create_directories(path); }
  ~DownloadHome() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

TEST(SyncDownload, DownloadsAChosenVersionThroughTheRunner) {
  StandIn& s = service();
  const std::string user = unique_name("indirici");
  const std::string token = s.signed_in_user(user);
  DownloadHome home;
  Device device(home.path, user, "indirme-makinesi");
  device.value("sync_register", {{"token", token},
                                 {"api", s.origin()},
                                 {"name", "Bu"},
                                 {"platform", "linux"},
                                 {"replaceDeviceId", nullptr},
                                 {"roots", Json::array()},
                                 {"mirrorRoot", nullptr}});
  auto other = s.call("POST", "/api/sync/devices",
                      Json{{"name", "Uzak"}, {"platform", "linux"}, {"fingerprint", std::string(64, 'f')}},
                      {{"Authorization", "Bearer " + token}});
  const auto other_id = Json::parse(other.body)["device"]["id"].get<std::int64_t>();
  auto seed = [&](const std::string& path, const std::string& bytes) {
    return Json::parse(s.call("POST", "/__control/sync/changes",
                              Json{{"username", user},
                                   {"deviceId", other_id},
                                   {"authorDeviceId", other_id},
                                   {"path", path},
                                   {"contentBase64", base64(bytes)}})
                           .body);
  };
  auto v1 = seed("Notlar/günlük.md", "birinci gün");
  auto args = [&](const Json& v, const std::string& path = "Notlar/günlük.md") {
    return Json{{"deviceId", other_id}, {"path", path}, {"versionId", v["versionId"]}, {"hash", v["hash"]}};
  };

  // Not mirrored, no slug known yet: the device's folder falls back to its id below the mirror root.
  const fs::path target = home.path / "ZemlorSync" / ("device-" + std::to_string(other_id)) / "Notlar" / "günlük.md";
  EXPECT_EQ(device.value("sync_download", args(v1)), target.string());
  EXPECT_EQ(read_file(target), "birinci gün");
  EXPECT_FALSE(fs::exists(target.parent_path() / "günlük.zemlor-tmp"));
  bool changed = false;
  for (const auto& e : device.events())
    changed = changed || (e["event"] == "sync:changed" && e["payload"] == Json::object());
  EXPECT_TRUE(changed);

  // The file as downloaded (its row says so) is replaced by another version.
  auto v2 = seed("Notlar/günlük.md", "ikinci gün");
  EXPECT_EQ(device.value("sync_download", args(v2)), target.string());
  EXPECT_EQ(read_file(target), "ikinci gün");

  // Refusals: a path that could leave the folder, content that is not the named version's, a version
  // the service does not have, and a local file with edits the service has not seen.
  for (const char* bad : {"../kacak.md", "/etc/kacak.md", "Notlar/../../kacak.md"}) {
    auto text = device.error("sync_download", args(v2, bad));
    EXPECT_NE(text.find("Geçersiz dosya yolu"), std::string::npos) << text;
  }
  EXPECT_FALSE(fs::exists(home.path / "kacak.md"));
  EXPECT_FALSE(fs::exists(home.path / "ZemlorSync" / "kacak.md"));
  Json lying = args(v1);
  lying["hash"] = std::string(64, '0');
  EXPECT_NE(device.error("sync_download", lying).find("eşleşmiyor"), std::string::npos);
  EXPECT_EQ(read_file(target), "ikinci gün");
  EXPECT_FALSE(fs::exists(target.parent_path() / "günlük.zemlor-tmp"));
  Json gone = args(v1);
  gone["versionId"] = 987654321;
  EXPECT_EQ(device.error("sync_download", gone), "Sürüm bulunamadı");
  { std::ofstream(target, std::ios::binary | std::ios::trunc) << "yerelde yazıldı"; }
  EXPECT_NE(device.error("sync_download", args(v1)).find("eşitlenmemiş"), std::string::npos);
  EXPECT_EQ(read_file(target), "yerelde yazıldı");

  // A large version streams to disk like any other.
  std::string big(6u << 20, 'z');
  auto v3 = seed("Büyük/dosya.bin", big);
  const fs::path big_target = home.path / "ZemlorSync" / ("device-" + std::to_string(other_id)) / "Büyük" / "dosya.bin";
  EXPECT_EQ(device.value("sync_download", args(v3, "Büyük/dosya.bin")), big_target.string());
  EXPECT_EQ(fs::file_size(big_target), big.size());
}

}  // namespace
}  // namespace ostrel::sync_testing
