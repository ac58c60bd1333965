#pragma once
// Two devices of one user, each a command runner with its own home, data folder and machine id, kept in
// step through the stand-in: device A syncs its folder "Belgeler", device B mirrors device A. Both run
// as a user would (without root's power over file permissions). Every wait is on what a device reports
// (its files, its status, its events) or on what the service holds, bounded.
//
// Driving them: pair() registers and starts both; offline()/online() take a device away and bring it
// back (it then scans everything before it pulls, as a device that was asleep does); tree(),
// service_tree() and the wait helpers compare what each side holds.

#include "engine_fixture.h"

#include "session/hashing.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>

namespace ostrel::sync_testing {

inline std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that differ from block to block, so that a misplaced block shows.
inline std::string patterned(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 31 + i / 4093) & 0xff);
  return out;
}

// What a folder holds: "/"-separated path below it -> "dir", or the digest of a file's bytes ("link"
// for anything else). Unreadable files show as "unreadable".
using Tree = std::map<std::string, std::string>;

inline Tree tree(const std::filesystem::path& folder) {
  Tree out;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = std::filesystem::relative(it->path(), folder).generic_string();
    const auto type = it->symlink_status().type();
    if (type == std::filesystem::file_type::directory) out[rel] = "dir";
    else if (type != std::filesystem::file_type::regular) out[rel] = "link";
    else if (auto bytes = read_bytes(it->path())) out[rel] = session::sha256_hex(*bytes);
    else out[rel] = "unreadable";
  }
  return out;
}

// Only the files of a tree (what the service can hold).
inline Tree files_of(const Tree& t) {
  Tree out;
  for (const auto& [path, what] : t)
    if (what != "dir") out[path] = what;
  return out;
}

inline std::string describe(const Tree& t) {
  std::string out;
  for (const auto& [path, what] : t) out += "\n  " + path + " " + what.substr(0, 12);
  return out.empty() ? "\n  (empty)" : out;
}

// Whether the status says the device is in step: "idle" and no error.
inline bool in_step(const Json& status) { return status["state"] == "idle" && status["error"].is_null(); }

struct Peer {
  Peer(const std::string& user, const std::string& tag)
      : home(std::filesystem::temp_directory_path() / unique_name("ostrel-two-" + tag + "-")),
        device((std::filesystem::create_directories(home), home), user, unique_name("machine-" + tag + "-"), true) {}
  ~Peer() {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  std::filesystem::path home;
  Device device;
};

class TwoDevices : public ::testing::Test {
 protected:
  using Seconds = std::chrono::seconds;

  void SetUp() override {
    user_ = unique_name("iki");
    token_ = service().signed_in_user(user_);
    a_ = std::make_unique<Peer>(user_, "a");
    b_ = std::make_unique<Peer>(user_, "b");
    docs_ = a_->home / "Belgeler";
    std::filesystem::create_directories(docs_);
  }

  std::int64_t register_device(Device& d, const Json& roots, const Json& mirror_root, const std::string& name) {
    Json cfg = d.value("sync_register", {{"token", token_},
                                         {"api", service().origin()},
                                         {"name", name},
                                         {"platform", "linux"},
                                         {"replaceDeviceId", nullptr},
                                         {"roots", roots},
                                         {"mirrorRoot", mirror_root}});
    return cfg["deviceId"].get<std::int64_t>();
  }
  void start(Device& d) { d.value("sync_start", {{"token", token_}, {"api", service().origin()}}); }

  // A syncs docs_ as "Belgeler" and commits what it holds; once the service holds A's file `until` (a
  // path such as "Belgeler/x.txt"), B mirrors A below its own mirror root and pulls until it holds
  // that file too.
  void pair(const std::string& until) {
    const auto bytes = read_bytes(docs_ / until.substr(std::string("Belgeler/").size()));
    a_id_ = register_device(a_->device, Json::array({dir_root(docs_, "Belgeler")}), nullptr, "Ev PC");
    start(a_->device);
    wait_service(a_->device, until, bytes);
    b_id_ = register_device(b_->device, Json::array(), (b_->home / "Aynalar").string(), "İş PC");
    b_->device.value("sync_set_mirrors",
                     {{"mirrors", Json::array({{{"sourceDeviceId", a_id_}, {"sourcePath", ""}, {"enabled", true}}})},
                      {"mirrorRoot", (b_->home / "Aynalar").string()}});
    start(b_->device);
    pull_until(b_->device, on_b(until), bytes);
  }

  // Takes the device away: it stops looking at its folders and at the service (a paused pass proves
  // that no pass of its is under way), then its engine stops.
  void offline(Device& d) {
    const auto from = d.events().size();
    d.value("sync_pause", {{"paused", true}});
    wait_until(
        d,
        [&] {
          for (std::size_t i = from; i < d.events().size(); ++i)
            if (d.events()[i]["event"] == "sync:status" && d.events()[i]["payload"]["state"] == "paused") return true;
          return false;
        },
        "the device to pause");
    d.value("sync_stop");
  }
  // Brings it back: its first pass scans every folder and commits what changed meanwhile, then pulls.
  // Returns once that scan is done: at the pass's first sync:changed, which ends its commit when the
  // scan found changes and its pull otherwise.
  void online(Device& d) {
    const auto from = d.events().size();
    d.value("sync_pause", {{"paused", false}});
    start(d);
    wait_until(
        d, [&] { return changed_since(d, from); }, "the first pass after coming back");
  }
  // Whether a sync:changed came after event `from` (every commit and every pull ends with one).
  static bool changed_since(Device& d, std::size_t from) {
    for (std::size_t i = from; i < d.events().size(); ++i)
      if (d.events()[i]["event"] == "sync:changed") return true;
    return false;
  }

  // Asks for a pull and waits for the next sync:changed after the request was taken (the end of that
  // pull, or of a pass already past its pull step, which then pulls again on its next pass).
  void pull_now(Device& d) {
    d.run("sync_pull_now");
    const auto from = d.events().size();
    wait_until(
        d, [&] { return changed_since(d, from); }, "a pull");
  }

  // Polls the device (sync_status brings its events in) until the test holds, or fails after `within`.
  bool wait_until(Device& d, const std::function<bool()>& test, const std::string& what, Seconds within = Seconds(90)) {
    auto held = [&] {
      if (test()) return true;
      d.run("sync_status");
      return false;
    };
    if (testing::wait_until(held, within, std::chrono::milliseconds(200))) return true;
    std::string last;
    const auto& events = d.events();
    for (std::size_t i = events.size() > 4 ? events.size() - 4 : 0; i < events.size(); ++i)
      last += "\n  " + events[i].dump();
    ADD_FAILURE() << what << ": not within " << within.count() << " s; the device's last events:" << last;
    return false;
  }
  // The service's nodes of this user.
  Json nodes() { return Json::parse(service().call("GET", "/__control/sync/nodes/" + user_).body)["nodes"]; }
  // The service's feed of this user, in order.
  Json feed() { return Json::parse(service().call("GET", "/__control/sync/feed?username=" + user_).body); }
  // Waits until the service holds the file of device A at `rel` with these bytes' digest (deleted: gone).
  bool wait_service(Device& d, const std::string& rel, const std::optional<std::string>& bytes,
                    Seconds within = Seconds(90)) {
    const std::string want = bytes ? session::sha256_hex(*bytes) : "";
    const bool held = wait_until(
        d,
        [&] {
          for (const auto& n : nodes()) {
            if (n["path"] != rel || n["deviceId"] != a_id_) continue;
            if (!bytes) return n["isDeleted"].get<bool>();
            return !n["isDeleted"].get<bool>() && n["hash"] == want;
          }
          return !bytes;
        },
        "the service's copy of " + rel, within);
    if (!held) ADD_FAILURE() << "nodes: " << nodes().dump().substr(0, 1500);
    return held;
  }
  // What the service holds live of A's folder, as tree() names files (the path below "Belgeler/").
  Tree service_tree() {
    Tree out;
    const std::string prefix = "Belgeler/";
    for (const auto& n : nodes())
      if (n["deviceId"] == a_id_ && !n["isDeleted"].get<bool>() && n["path"].get<std::string>().starts_with(prefix))
        out[n["path"].get<std::string>().substr(prefix.size())] =
            n["hash"].is_string() ? n["hash"].get<std::string>() : "?";
    return out;
  }
  // B's local place of A's file, which B reports once the file is there: this asks B for pulls until
  // it reports a place.
  std::filesystem::path on_b(const std::string& rel) {
    Json place;
    auto last_ask = std::chrono::steady_clock::now();
    wait_until(
        b_->device,
        [&] {
          place = b_->device.value("sync_local_path", {{"deviceId", a_id_}, {"path", rel}});
          if (place.is_string()) return true;
          if (std::chrono::steady_clock::now() - last_ask > Seconds(5)) {
            b_->device.run("sync_pull_now");
            last_ask = std::chrono::steady_clock::now();
          }
          return false;
        },
        "B's place of " + rel);
    if (!place.is_string()) throw std::runtime_error("device B has no place for " + rel);
    return place.get<std::string>();
  }
  // Asks the device for a pull until the file there holds the bytes (nullopt: until it is gone).
  bool pull_until(Device& d, const std::filesystem::path& path, const std::optional<std::string>& bytes,
                  Seconds within = Seconds(90)) {
    auto last_ask = std::chrono::steady_clock::now() - Seconds(10);
    return wait_until(
        d,
        [&] {
          if (read_bytes(path) == bytes) return true;
          if (std::chrono::steady_clock::now() - last_ask > Seconds(5)) {
            d.run("sync_pull_now");
            last_ask = std::chrono::steady_clock::now();
          }
          return false;
        },
        "the file " + path.string(), within);
  }
  // Asks the device for a pull until its copy of the folder is `want`.
  bool pull_tree_until(Device& d, const std::filesystem::path& folder, const Tree& want, Seconds within = Seconds(60)) {
    auto last_ask = std::chrono::steady_clock::now() - Seconds(10);
    const bool same = wait_until(
        d,
        [&] {
          if (tree(folder) == want) return true;
          if (std::chrono::steady_clock::now() - last_ask > Seconds(5)) {
            d.run("sync_pull_now");
            last_ask = std::chrono::steady_clock::now();
          }
          return false;
        },
        "the folder " + folder.string(), within);
    if (!same) ADD_FAILURE() << "wanted:" << describe(want) << "\nfound:" << describe(tree(folder));
    return same;
  }

  // The device's status as sync_status answers it.
  static Json status(Device& d) { return d.value("sync_status"); }
  // Waits until the device's status satisfies the test.
  bool wait_status(Device& d, const std::function<bool(const Json&)>& test, const std::string& what,
                   Seconds within = Seconds(60)) {
    Json last;
    const bool held = wait_until(
        d, [&] { return test(last = status(d)); }, what, within);
    if (!held) ADD_FAILURE() << "status: " << last.dump();
    return held;
  }

  // Returns once the device has made a full pass over its folders and pulled after it: a pull asked for
  // after the rescan's pull can only end after the next round of the engine, whose pass is the full one.
  void full_pass(Device& d) {
    auto pulled = [&](const char* what) {
      const auto from = d.events().size();
      d.run("sync_pull_now");
      wait_until(
          d,
          [&] {
            for (std::size_t i = from; i < d.events().size(); ++i)
              if (d.events()[i]["event"] == "sync:changed") return true;
            return false;
          },
          what);
    };
    d.run("sync_rescan");
    pulled("a pull beside the rescan");
    pulled("a pull after the full pass");
  }

  std::string user_;
  std::string token_;
  std::unique_ptr<Peer> a_;
  std::unique_ptr<Peer> b_;
  std::filesystem::path docs_;
  std::int64_t a_id_ = 0;
  std::int64_t b_id_ = 0;
};

}  // namespace ostrel::sync_testing
