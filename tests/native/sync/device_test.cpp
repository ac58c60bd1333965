// Registration, look-up and re-keying of devices through the command runner against the stand-in.

#include "file_helpers.h"
#include "processes.h"
#include "session/config.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <glib.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <fstream>

namespace ostrel::sync_testing {
namespace {

std::string sha256_hex(const std::string& text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

// Returns nullopt for an absent header, which keeps it apart from an empty one; the tests use this
// to show that a device header was not sent. Names are matched exactly, in lower case. The
// contains check has to come first, because indexing a const object by a missing key is undefined.
std::optional<std::string> header(const Json& request, const std::string& name) {
  auto& h = request["headers"];
  if (!h.contains(name)) return std::nullopt;
  return h[name].get<std::string>();
}

// The length comes from the decoder, so a zero byte in a body does not cut the text short. The
// decoded buffer belongs to the caller and is freed once it has been copied.
std::string body_bytes(const Json& request) {
  gsize n = 0;
  guchar* raw = g_base64_decode(request["bodyBase64"].get<std::string>().c_str(), &n);
  std::string out(reinterpret_cast<char*>(raw), n);
  g_free(raw);
  return out;
}

// A scratch home for one simulated device.
struct Home {
  Home() : path(std::filesystem::temp_directory_path() / unique_name("ostrel-device-")) {
    std::filesystem::create_directories(path);
  }
  // The error_code overload reports a failed removal through its argument; an exception leaving a
  // destructor would end the whole test run.
  ~Home() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// The two entries differ in kind, mode and enabled as well as in path, so a field that is dropped,
// fixed or swapped on the way shows up when the list is compared.
const Json kRoots = Json::array(
    {{{"localPath", "/home/ana/Belgeler"}, {"relPath", "Belgeler"}, {"kind", "dir"}, {"mode", "rw"}, {"enabled", true}},
     {{"localPath", "/home/ana/not.txt"},
      {"relPath", "not.txt"},
      {"kind", "file"},
      {"mode", "ro"},
      {"enabled", false}}});

// The name given here is what the tests expect back, with "ana-pc" as its slug. The roots can be
// replaced to publish an empty list or a malformed entry.
Json register_args(const std::string& token, const std::string& api, const Json& roots = kRoots) {
  return {
      {"token", token}, {"api", api},           {"name", "Ana PC"}, {"platform", "linux"}, {"replaceDeviceId", nullptr},
      {"roots", roots}, {"mirrorRoot", nullptr}};
}

// The steps build on each other: the first device's key is kept so that the takeover can be seen
// to change it, and that device stays alive to try its old key afterwards.
TEST(SyncDevice, RegistersResumesAndIsTakenOverWithANewKey) {
  StandIn& s = service();
  const std::string token = s.signed_in_user(unique_name("ana"));
  Home home;
  Device first(home.path, "ana", "machine-1");
  const std::string fingerprint = first.value("sync_fingerprint");
  // The machine id and the local user name are hashed joined without a separator, here
  // "machine-1ana". The signed-in account, which has a unique name, plays no part.
  EXPECT_EQ(fingerprint, sha256_hex("machine-1ana"));
  s.forget_requests();

  // Unknown machine: the service's answer comes back unchanged, and nothing is stored.
  EXPECT_EQ(first.value("sync_resume", {{"token", token}, {"api", s.origin()}}),
            (Json{{"found", false}, {"device", nullptr}}));
  // This has to be checked before the registration below, which creates the directory.
  EXPECT_FALSE(std::filesystem::exists(first.sync_dir()));

  // Registration: bearer token only, then the roots are published with both device headers.
  Json cfg = first.value("sync_register", register_args(token, s.origin() + "//"));
  ASSERT_TRUE(cfg["deviceId"].is_number_integer());
  const std::int64_t id = cfg["deviceId"];
  EXPECT_EQ(cfg["deviceKey"], "***");
  EXPECT_EQ(cfg["slug"], "ana-pc");
  EXPECT_EQ(cfg["name"], "Ana PC");
  EXPECT_EQ(cfg["roots"], kRoots);

  const auto saved = session::parse_config(read_file(first.sync_dir() / "config.json"));
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(saved->device_key.has_value());
  const std::string key = *saved->device_key;
  struct stat st {};
  ASSERT_EQ(stat((first.sync_dir() / "config.json").c_str(), &st), 0);
  // st_mode also holds the file type, so it is masked: 0100600 & 0777 gives 0600, readable and
  // writable by the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto requests = s.requests();
  // One look-up, one registration and one publication. The count is asserted because the lines
  // below index the list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["path"], "/api/sync/devices/resume");
  EXPECT_EQ(body_bytes(requests[0]), R"({"fingerprint":")" + fingerprint + R"("})");
  // The origin was passed with two slashes at its end, yet the path begins with a single one.
  EXPECT_EQ(requests[1]["path"], "/api/sync/devices");
  // Bodies are compared byte for byte, so key order and spacing count too. The roots and
  // mirrorRoot arguments are not part of this body; the roots follow in the PUT.
  EXPECT_EQ(body_bytes(requests[1]),
            R"({"name":"Ana PC","platform":"linux","replaceDeviceId":null,"fingerprint":")" + fingerprint + R"("})");
  for (int i : {0, 1}) {
    EXPECT_EQ(header(requests[i], "authorization"), "Bearer " + token);
    EXPECT_EQ(header(requests[i], "content-type"), "application/json");
    EXPECT_FALSE(header(requests[i], "x-sync-device"));
    EXPECT_FALSE(header(requests[i], "x-sync-key"));
  }
  EXPECT_EQ(requests[2]["method"], "PUT");
  EXPECT_EQ(requests[2]["path"], "/api/sync/devices/" + std::to_string(id) + "/roots");
  EXPECT_EQ(header(requests[2], "x-sync-device"), std::to_string(id));
  // The key in the header is the one read back from the file, so the saved key and the key in use
  // agree.
  EXPECT_EQ(header(requests[2], "x-sync-key"), key);
  EXPECT_EQ(body_bytes(requests[2]), kRoots.dump());

  // The page never sees the key.
  EXPECT_EQ(first.value("sync_config")["deviceKey"], "***");
  // The whole event is searched as text, so the key would be found in whichever field it stood.
  for (const auto& event : first.events()) EXPECT_EQ(event.dump().find(key), std::string::npos);

  // A registered device looks itself up without device headers and keeps its identity.
  s.forget_requests();
  Json found = first.value("sync_resume", {{"token", token}, {"api", s.origin()}});
  EXPECT_EQ(found["found"], true);
  EXPECT_EQ(found["device"]["id"], id);
  EXPECT_FALSE(header(s.requests().at(0), "x-sync-device"));
  EXPECT_EQ(first.value("sync_config")["deviceId"], id);

  // The same machine and user after a reinstall: the same fingerprint, and it takes the registration over.
  Home other_home;
  // The new home holds no configuration; the fingerprint is what ties this device to the first
  // one.
  Device second(other_home.path, "ana", "machine-1");
  EXPECT_EQ(second.value("sync_fingerprint"), fingerprint);
  s.forget_requests();
  Json taken = second.value("sync_rekey", {{"token", token}, {"api", s.origin()}, {"deviceId", id}});
  EXPECT_EQ(taken["deviceId"], id);
  EXPECT_EQ(taken["deviceKey"], "***");
  EXPECT_EQ(taken["name"], "Ana PC");
  EXPECT_EQ(taken["slug"], "ana-pc");
  EXPECT_EQ(taken["roots"], kRoots);  // fetched from the service
  requests = s.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/api/sync/devices/" + std::to_string(id) + "/rekey");
  // This home has had no key so far; the rekey answer is what brings one.
  EXPECT_FALSE(header(requests[0], "x-sync-key"));
  EXPECT_EQ(requests[1]["method"], "GET");
  EXPECT_EQ(header(requests[1], "x-sync-device"), std::to_string(id));
  const std::string new_key = *session::parse_config(read_file(second.sync_dir() / "config.json"))->device_key;
  EXPECT_NE(new_key, key);
  // The roots are fetched with the new key, so it is in use before the command ends.
  EXPECT_EQ(header(requests[1], "x-sync-key"), new_key);

  // The old key is no longer accepted: the service's own error text reaches the user.
  EXPECT_EQ(first.error("sync_set_roots", {{"roots", kRoots}}), "Cihaz anahtarı geçersiz");

  // Another user on the same machine is another device.
  Device third(other_home.path / "veli", "veli", "machine-1");
  // The home is different as well, but it is the user name that changes the hashed text, from
  // "machine-1ana" to "machine-1veli".
  EXPECT_NE(third.value("sync_fingerprint"), fingerprint);
}

// A good registration comes first, so that the failing ones have an identity to lose in memory and
// a file to leave alone.
TEST(SyncDevice, RegistrationAnswersThatCannotBeUsed) {
  StandIn& s = service();
  const std::string token = s.signed_in_user(unique_name("kaya"));
  Home home;
  Device device(home.path, "kaya", "machine-2");
  const Json first = device.value("sync_register", register_args(token, s.origin()));
  const std::string saved_text = read_file(device.sync_dir() / "config.json");

  struct Case {
    const char* name;
    // Describes just the answer; the loop adds the method, the path and the count.
    Json fault;
    std::string expected;  // a prefix when it ends in "*"
  };
  // The first three cases fail on the id although a key is present. 18446744073709551615 fits an
  // unsigned 64-bit number but exceeds the signed maximum of 9223372036854775807. A 400 with an
  // error field yields the service's text, while the 503 page yields a fixed message with the
  // status.
  const std::vector<Case> cases = {
      {"id as text", {{"status", 200}, {"body", {{"device", {{"id", "5"}}}, {"deviceKey", "k"}}}}, "Cihaz id yok"},
      {"no device", {{"status", 201}, {"body", {{"deviceKey", "k"}}}}, "Cihaz id yok"},
      {"id beyond 64 bits",
       {{"status", 200}, {"body", {{"device", {{"id", 18446744073709551615ull}}}, {"deviceKey", "k"}}}},
       "Cihaz id yok"},
      {"no key", {{"status", 200}, {"body", {{"device", {{"id", 5}}}}}}, "deviceKey yok"},
      {"key as number", {{"status", 200}, {"body", {{"device", {{"id", 5}}}, {"deviceKey", 7}}}}, "deviceKey yok"},
      {"not JSON", {{"status", 200}, {"body", "tamam"}}, "error decoding response body"},
      {"service error text", {{"status", 400}, {"body", {{"error", "Ad gerekli"}}}}, "Ad gerekli"},
      {"gateway page",
       {{"status", 503}, {"body", "<html>bakım</html>"}},
       "Sunucuya şu an ulaşılamıyor (HTTP 503), birazdan tekrar denenecek"},
      {"connection cut", {{"cut", true}}, "error sending request for url (" + s.origin() + "/api/sync/devices)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json fault = c.fault;
    fault["method"] = "POST";
    fault["path"] = "/api/sync/devices";
    // The fault is used up by one request, so the next case meets its own.
    fault["times"] = 1;
    s.fault(fault);
    EXPECT_EQ(device.error("sync_register", register_args(token, s.origin())), c.expected);
    // In memory the identity is gone; the file keeps the last good one.
    EXPECT_EQ(device.value("sync_config")["deviceId"], nullptr);
    EXPECT_EQ(read_file(device.sync_dir() / "config.json"), saved_text);
  }
  s.clear_faults();
}

// Registering takes a POST and then a PUT of the roots. When the PUT fails the command reports an
// error, but the id and key from the POST are already stored.
TEST(SyncDevice, FailedPublicationKeepsTheRegistration) {
  StandIn& s = service();
  const std::string token = s.signed_in_user(unique_name("deniz"));
  Home home;
  Device device(home.path, "deniz", "machine-3");
  // The id is unknown until the POST is answered, so the path is given as a prefix; the method
  // keeps the fault away from the POST.
  s.fault({{"method", "PUT"}, {"path", "/api/sync/devices/*"}, {"status", 500}, {"body", ""}, {"times", 1}});
  EXPECT_EQ(device.error("sync_register", register_args(token, s.origin(), Json::array())), "Sunucu hatası (HTTP 500)");
  Json cfg = device.value("sync_config");
  EXPECT_TRUE(cfg["deviceId"].is_number_integer());
  EXPECT_EQ(cfg["deviceKey"], "***");
  // Memory and file hold the same id here, unlike after a failed POST, which clears the identity
  // in memory.
  EXPECT_EQ(session::parse_config(read_file(device.sync_dir() / "config.json"))->device_id,
            cfg["deviceId"].get<std::int64_t>());
  // Publishing again works once the service is back; an empty list is sent as [].
  s.forget_requests();
  EXPECT_EQ(device.value("sync_set_roots", {{"roots", Json::array()}}), nullptr);
  EXPECT_EQ(body_bytes(s.requests().at(0)), "[]");
}

// The three rekeys run on one device, and the first needs the local roots left by the
// registration.
TEST(SyncDevice, RekeyKeepsLocalRootsWhenTheServiceHasNone) {
  StandIn& s = service();
  const std::string token = s.signed_in_user(unique_name("ece"));
  Home home;
  Device device(home.path, "ece", "machine-4");
  const std::int64_t id = device.value("sync_register", register_args(token, s.origin()))["deviceId"];
  const std::string roots_path = "/api/sync/devices/" + std::to_string(id) + "/roots";
  const Json rekey = {{"token", token}, {"api", s.origin() + "/"}, {"deviceId", id}};

  // The roots request fails: the command still succeeds with the local roots.
  s.fault({{"method", "GET"}, {"path", roots_path}, {"status", 404}, {"body", {{"error", "yok"}}}, {"times", 1}});
  // The rekey POST itself reaches the service; just the request for the roots after it is made to
  // fail.
  EXPECT_EQ(device.value("sync_rekey", rekey)["roots"], kRoots);

  // An answer without name or slug leaves both empty.
  s.fault({{"method", "POST"},
           {"path", "/api/sync/devices/" + std::to_string(id) + "/rekey"},
           {"status", 200},
           {"body", {{"deviceKey", "yeni"}}},
           {"times", 1}});
  // The key "yeni" comes from a prepared answer and not from the service, so the roots request
  // that uses it gets a prepared answer as well.
  s.fault({{"method", "GET"}, {"path", roots_path}, {"status", 200}, {"body", Json::array()}, {"times", 1}});
  Json cfg = device.value("sync_rekey", rekey);
  // The name from the registration is not kept as a fallback.
  EXPECT_EQ(cfg["name"], nullptr);
  EXPECT_EQ(cfg["slug"], nullptr);
  EXPECT_EQ(cfg["roots"], Json::array());  // an empty list from the service empties the local one

  // A valid device id does not make up for a missing key; the error is the same as on
  // registration.
  s.fault({{"method", "POST"},
           {"path", "/api/sync/devices/*"},
           {"status", 200},
           {"body", {{"device", {{"id", id}}}}},
           {"times", 1}});
  EXPECT_EQ(device.error("sync_rekey", rekey), "deviceKey yok");
  s.clear_faults();
}

// The token goes into the authorization header, and an HTTP header value cannot contain a line
// feed or a carriage return.
TEST(SyncDevice, NothingIsSentWithABrokenTokenOrToAClosedPort) {
  StandIn& s = service();
  Home home;
  Device device(home.path, "fatma", "machine-5");
  s.forget_requests();
  EXPECT_EQ(device.error("sync_resume", {{"token", "a\nb"}, {"api", s.origin()}}), "token");
  EXPECT_EQ(device.error("sync_register", register_args("a\rb", s.origin())), "token");
  EXPECT_TRUE(s.requests().empty());
  // The expected error needs nothing to be listening on this loopback port.
  const std::string closed = "http://127.0.0.1:9";
  EXPECT_EQ(device.error("sync_resume", {{"token", "t"}, {"api", closed}}),
            "error sending request for url (" + closed + "/api/sync/devices/resume)");
  // Arguments of the wrong shape are refused before anything runs.
  EXPECT_EQ(device.error("sync_rekey", {{"token", "t"}, {"api", closed}}),
            "invalid args `deviceId` for command `sync_rekey`: command sync_rekey missing required key deviceId");
  // The kind, mode and enabled fields are missing too, but the message names relPath alone. With
  // the closed origin, a request sent before the check would give a connection error instead.
  Json bad_roots = register_args("t", closed, Json::array({{{"localPath", "/a"}}}));
  EXPECT_EQ(device.error("sync_register", bad_roots),
            "invalid args `roots` for command `sync_register`: missing field `relPath`");
}

}  // namespace
}  // namespace ostrel::sync_testing
