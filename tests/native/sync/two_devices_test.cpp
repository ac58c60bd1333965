// Two devices of one user, each a command runner with its own home, data folder and machine id, kept in
// step through the stand-in: device A syncs its folder, device B mirrors device A. Every wait is on what
// a device reports (its files, its events), bounded.

#include "engine_fixture.h"

#include "session/hashing.h"

#include <fstream>
#include <iterator>

namespace ostrel::sync_testing {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that differ from block to block, so that a misplaced block shows.
std::string patterned(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 31 + i / 4093) & 0xff);
  return out;
}

struct Peer {
  Peer(const std::string& user, const std::string& tag)
      : home(std::filesystem::temp_directory_path() / unique_name("ostrel-two-" + tag + "-")),
        device((std::filesystem::create_directories(home), home), user, unique_name("machine-" + tag + "-")) {}
  ~Peer() {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  std::filesystem::path home;
  Device device;
};

class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = unique_name("iki");
    token_ = service().signed_in_user(user_);
    a_ = std::make_unique<Peer>(user_, "a");
    b_ = std::make_unique<Peer>(user_, "b");
    docs_ = a_->home / "Belgeler";
    std::filesystem::create_directories(docs_);
  }

  std::int64_t register_device(Device& d, const Json& roots, const Json& mirror_root, const std::string& name) {
    Json cfg = d.value("sync_register", {{"token", token_}, {"api", service().origin()}, {"name", name},
                                         {"platform", "linux"}, {"replaceDeviceId", nullptr},
                                         {"roots", roots}, {"mirrorRoot", mirror_root}});
    return cfg["deviceId"].get<std::int64_t>();
  }
  void start(Device& d) { d.value("sync_start", {{"token", token_}, {"api", service().origin()}}); }

  // Polls the device (sync_status brings its events in) until the test holds, or fails after `within`.
  bool wait_until(Device& d, const std::function<bool()>& test, const std::string& what,
                  std::chrono::seconds within = 90s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!test()) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::string last;
        const auto& events = d.events();
        for (std::size_t i = events.size() > 4 ? events.size() - 4 : 0; i < events.size(); ++i) last += "\n  " + events[i].dump();
        ADD_FAILURE() << what << ": not within " << within.count() << " s; the device's last events:" << last;
        return false;
      }
      std::this_thread::sleep_for(200ms);
      d.run("sync_status");
    }
    return true;
  }
  // Waits until the service holds the file of device A at `rel` with these bytes' digest (deleted: gone).
  void wait_service(Device& d, const std::string& rel, const std::optional<std::string>& bytes) {
    const std::string want = bytes ? sync::sha256_hex(*bytes) : "";
    wait_until(d, [&] {
      // The document is held in a local: a range over a member of a temporary would dangle.
      const Json doc = Json::parse(service().call("GET", "/__control/sync/nodes/" + user_).body);
      for (const auto& n : doc["nodes"]) {
        if (n["path"] != rel || n["deviceId"] != a_id_) continue;
        if (!bytes) return n["isDeleted"].get<bool>();
        return !n["isDeleted"].get<bool>() && n["hash"] == want;
      }
      return false;
    }, "the service's copy of " + rel) || (ADD_FAILURE() << "nodes: " << service().call("GET", "/__control/sync/nodes/" + user_).body.substr(0, 800), true);
  }
  // B's local place of A's file. B knows it once a pull has brought in A's roots and the device slugs, so
  // this waits for B to report a place.
  std::filesystem::path on_b(const std::string& rel) {
    Json place;
    wait_until(b_->device, [&] {
      place = b_->device.value("sync_local_path", {{"deviceId", a_id_}, {"path", rel}});
      return place.is_string();
    }, "B's place of " + rel);
    if (!place.is_string()) throw std::runtime_error("device B has no place for " + rel);
    return place.get<std::string>();
  }
  // Asks the device for a pull until the file there holds the bytes (nullopt: until it is gone).
  void pull_until(Device& d, const std::filesystem::path& path, const std::optional<std::string>& bytes) {
    auto last_ask = std::chrono::steady_clock::now() - 10s;
    wait_until(d, [&] {
      if (read_bytes(path) == bytes) return true;
      if (std::chrono::steady_clock::now() - last_ask > 5s) {
        d.run("sync_pull_now");
        last_ask = std::chrono::steady_clock::now();
      }
      return false;
    }, "the file " + path.string());
  }

  std::string user_;
  std::string token_;
  std::unique_ptr<Peer> a_;
  std::unique_ptr<Peer> b_;
  std::filesystem::path docs_;
  std::int64_t a_id_ = 0;
  std::int64_t b_id_ = 0;
};

TEST_F(TwoDevices, CreationsEditsDeletionsAndAnEditOnBothReachTheOtherDevice) {
  const std::string text = "merhaba dünya";
  const std::string big = patterned((4u << 20) + 12345);  // more than one block
  write_file(docs_ / "not.txt", text);
  write_file(docs_ / "büyük.bin", big);
  write_file(docs_ / "alt" / "boş.txt", "");
  a_id_ = register_device(a_->device, Json::array({dir_root(docs_, "Belgeler")}), nullptr, "Ev PC");
  start(a_->device);
  wait_service(a_->device, "Belgeler/not.txt", text);
  wait_service(a_->device, "Belgeler/büyük.bin", big);
  wait_service(a_->device, "Belgeler/alt/boş.txt", std::string());

  // B mirrors A and receives every file byte for byte.
  b_id_ = register_device(b_->device, Json::array(), (b_->home / "Aynalar").string(), "İş PC");
  ASSERT_NE(a_id_, b_id_);
  b_->device.value("sync_set_mirrors", {{"mirrors", Json::array({{{"sourceDeviceId", a_id_}, {"sourcePath", ""}, {"enabled", true}}})},
                                        {"mirrorRoot", (b_->home / "Aynalar").string()}});
  start(b_->device);
  const auto b_note = on_b("Belgeler/not.txt");
  EXPECT_TRUE(b_note.string().starts_with((b_->home / "Aynalar").string())) << b_note;
  pull_until(b_->device, b_note, text);
  pull_until(b_->device, on_b("Belgeler/büyük.bin"), big);
  pull_until(b_->device, on_b("Belgeler/alt/boş.txt"), std::string());

  // An edit on B reaches A.
  const std::string edited = "B'de düzenlendi";
  write_file(b_note, edited);
  wait_service(b_->device, "Belgeler/not.txt", edited);
  pull_until(a_->device, docs_ / "not.txt", edited);

  // A deletion on A removes the file on B.
  std::filesystem::remove(docs_ / "büyük.bin");
  wait_service(a_->device, "Belgeler/büyük.bin", std::nullopt);
  pull_until(b_->device, on_b("Belgeler/büyük.bin"), std::nullopt);
  EXPECT_EQ(read_bytes(b_note), edited);

  // Both edit one file before either pulls: the later commit is a conflict, its device reports it, and
  // no device loses its own edit to a pull.
  const auto a_seen = a_->device.events().size();
  const auto b_seen = b_->device.events().size();
  write_file(docs_ / "not.txt", "A'nın sürümü");
  write_file(b_note, "B'nin sürümü");
  auto conflict_after = [](Device& d, std::size_t from) {
    const auto& events = d.events();
    for (std::size_t i = from; i < events.size(); ++i)
      if (events[i]["event"] == "sync:conflict") return std::optional<Json>(events[i]["payload"]);
    return std::optional<Json>();
  };
  std::optional<Json> conflict;
  wait_until(a_->device, [&] {
    b_->device.run("sync_status");
    conflict = conflict_after(a_->device, a_seen);
    if (!conflict) conflict = conflict_after(b_->device, b_seen);
    return conflict.has_value();
  }, "a conflict on either device");
  ASSERT_TRUE(conflict);
  EXPECT_EQ((*conflict)["path"], "Belgeler/not.txt");
  EXPECT_EQ((*conflict)["deviceId"], a_id_);
  // A pull on each device afterwards (every pull ends with sync:changed), so that an overwrite would show.
  for (Device* d : {&a_->device, &b_->device}) {
    const auto from = d->events().size();
    d->run("sync_pull_now");
    wait_until(*d, [&] {
      for (std::size_t i = from; i < d->events().size(); ++i)
        if (d->events()[i]["event"] == "sync:changed") return true;
      return false;
    }, "a pull after the conflict");
  }
  const auto a_text = read_bytes(docs_ / "not.txt");
  const auto b_text = read_bytes(b_note);
  // The head version stays on the side that committed first; the other side keeps what it wrote.
  EXPECT_EQ(a_text, "A'nın sürümü");
  EXPECT_EQ(b_text, "B'nin sürümü");
}

}  // namespace
}  // namespace ostrel::sync_testing
