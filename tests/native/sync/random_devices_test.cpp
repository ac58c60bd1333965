// Devices in step under random work: a seeded driver applies random file operations on random devices of
// one user (each device syncs its own folder and mirrors every other device's, as the sync page sets
// them up), and between operations lets engines run, pauses them, or kills one with SIGKILL and starts
// it again (at once, or while it pulls). After each round every engine runs until all is quiet, and a
// checker compares every device with the service:
// - every device's copy of every device's folder holds the same files, by content digest, as the
//   service holds live for that folder (folders left empty are not compared: the service keeps files),
//   except that a device may hold its own side of a conflict still open there;
// - a device that holds its side of an open conflict still has it, unless the driver itself changed or
//   took away that content there (the driver resolves some open conflicts as a user would, with a
//   random choice, and leaves the others open for the next rounds, through kills and edits);
// - no conflict is kept where no two edits met: a conflict version with the content of the head it was
//   kept beside (a device taking a file it placed itself for new, after a kill);
// - every version the service acknowledged is the head of a node, a conflict copy kept beside a head, a
//   head that a later version replaced (the service takes those only on the head as their base), or a
//   head deleted by a device where the driver had seen that very content (taken it away, edited it
//   before it did, or written it there).
// A failure prints the seed and the log of operations; running again with that seed replays the same
// choices (the engines' timing may still differ a little from run to run).
//
// In CI: one run of two devices with a fixed seed and one of three devices with a new seed each time,
// printed. By hand, a longer run with a chosen seed:
//   OSTREL_SYNC_RANDOM_SECONDS=1200   seconds of operations of the random-seed run (default 30)
//   OSTREL_SYNC_RANDOM_SEED=12345     its seed (default: a new one, printed)
//   OSTREL_SYNC_RANDOM_DEVICES=2      its number of devices, 2 or 3 (default 3)
//   build/tests/native_sync_tests --gtest_filter='RandomDevices.*RandomSeed*'
// OSTREL_SYNC_RANDOM_LOG=<file> also writes the whole log of operations there.

#include "two_devices.h"

#include <fmt/format.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <tuple>

namespace ostrel::sync_testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// One device: its runner, what it is called and where its copies of every device's folder are.
struct RandomMember {
  std::size_t index = 0;
  fs::path home;
  std::string machine;
  std::unique_ptr<Device> device;
  std::int64_t id = 0;
  bool paused = false;
  std::vector<fs::path> copies;  // copies[j]: this device's folder of device j's "Belgeler"
  // Digests of content the driver saw on this device as it took it away (deleted, moved away, replaced by
  // a folder or a file) or changed it (appended to, overwrote, truncated): the only versions whose deletion
  // this device may send.
  std::set<std::string> seen;
  // Digests of content the driver changed or took away on this device (never what it wrote): a side of
  // a conflict that this device holds may be gone only when its content is among them.
  std::set<std::string> replaced;

  fs::path trash() const { return home / "çöp"; }
};

// Names from a small alphabet: case-only differences, a space, non-ASCII letters and a name of 255 bytes.
const std::vector<std::string>& random_names() {
  static const std::vector<std::string> all = {"a",   "A",       "b c",     "çağ",
                                               "ÇAĞ", "not.txt", "NOT.txt", "uzun " + std::string(246, 'x') + ".txt"};
  return all;
}

// The 255-byte name written short, so that logs and trees stay readable.
std::string shortened(std::string text) {
  const std::string& longest = random_names().back();
  for (auto at = text.find(longest); at != std::string::npos; at = text.find(longest, at))
    text.replace(at, longest.size(), "uzun…(255).txt");
  return text;
}

class RandomDevices : public ::testing::Test {
 protected:
  struct Settings {
    std::uint64_t seed = 0;
    std::size_t devices = 2;
    Clock::duration operations{};
  };

  void run(const Settings& s) {
    settings_ = s;
    rng_.seed(s.seed);
    std::cout << "random devices: seed " << s.seed << ", " << s.devices << " devices, "
              << std::chrono::duration_cast<std::chrono::seconds>(s.operations).count() << " s of operations"
              << std::endl;
    set_up(s.devices);
    if (::testing::Test::HasFailure()) return report("set-up");
    const auto until = Clock::now() + s.operations;
    while (Clock::now() < until) {
      ++rounds_;
      log("round " + std::to_string(rounds_));
      const int count = 1 + static_cast<int>(below(20));
      for (int i = 0; i < count && Clock::now() < until; ++i) {
        operate();
        between();
        if (::testing::Test::HasFailure()) return report("an operation");
      }
      if (!settle() || !check()) return report("the check after round " + std::to_string(rounds_));
    }
    std::cout << "random devices: seed " << s.seed << ": " << rounds_ << " rounds, " << operations_ << " operations ("
              << applied_ << " applied), " << kills_ << " kills, " << pauses_ << " pauses, " << failed_commits_
              << " failed commits, " << vanished_ << " folders vanished, " << resolved_ << " conflicts resolved"
              << std::endl;
    write_log();
  }

  void TearDown() override {
    for (auto& m : members_) {
      m.device.reset();
      std::error_code ignored;
      fs::permissions(m.home, fs::perms::owner_all, ignored);
      fs::remove_all(m.home, ignored);
    }
  }

 private:
  // ---- random choices ----
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }

  std::string random_path() {
    const auto depth = chance(50) ? 1 : chance(70) ? 2 : 3;
    std::string out;
    for (int i = 0; i < depth; ++i) out += (i ? "/" : "") + random_names()[below(random_names().size())];
    return out;
  }
  // Content no other write makes: the seed and the operation's number first, then filler bytes of a size
  // that is now and then empty, more than one block, or a few kilobytes.
  std::string content() {
    std::string out = fmt::format("{}-{}\n", settings_.seed, operations_);
    const auto kind = below(100);
    const std::size_t size = kind < 5    ? 0
                             : kind < 75 ? below(200)
                             : kind < 97 ? below(64 << 10)
                                         : (4u << 20) + below(1 << 16);
    if (size == 0 && kind < 5) return std::string();
    const auto salt = rng_();
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>('a' + (i * 7 + salt + i / 97) % 26));
    return out;
  }

  // ---- the devices ----
  void set_up(std::size_t count) {
    user_ = unique_name("rasgele");
    token_ = service().signed_in_user(user_);
    members_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      RandomMember& m = members_[i];
      m.index = i;
      m.home = fs::temp_directory_path() / unique_name("ostrel-random-" + std::to_string(i) + "-");
      m.machine = unique_name("machine-random-");
      fs::create_directories(m.home / "Belgeler");
      fs::create_directories(m.trash());
      write_file(m.home / "Belgeler" / "başla.txt", "cihaz " + std::to_string(i));
      m.device = std::make_unique<Device>(m.home, user_, m.machine, true);
      Json cfg = m.device->value("sync_register", {{"token", token_},
                                                   {"api", service().origin()},
                                                   {"name", "Cihaz " + std::to_string(i + 1)},
                                                   {"platform", "linux"},
                                                   {"replaceDeviceId", nullptr},
                                                   {"roots", Json::array({dir_root(m.home / "Belgeler", "Belgeler")})},
                                                   {"mirrorRoot", (m.home / "Aynalar").string()}});
      m.id = cfg["deviceId"].get<std::int64_t>();
    }
    for (auto& m : members_) {
      Json mirrors = Json::array();
      for (const auto& other : members_)
        if (other.id != m.id) mirrors.push_back({{"sourceDeviceId", other.id}, {"sourcePath", ""}, {"enabled", true}});
      m.device->value("sync_set_mirrors", {{"mirrors", mirrors}, {"mirrorRoot", (m.home / "Aynalar").string()}});
      m.device->value("sync_start", {{"token", token_}, {"api", service().origin()}});
    }
    for (const auto& m : members_) log(fmt::format("device {} has the id {}", m.index, m.id));
    // Each device's copy of each folder is where its start file arrives.
    for (auto& m : members_) {
      m.copies.resize(count);
      for (const auto& other : members_) {
        if (other.id == m.id) {
          m.copies[other.index] = m.home / "Belgeler";
          continue;
        }
        Json place;
        const bool placed = wait(
            m,
            [&] {
              place = m.device->value("sync_local_path", {{"deviceId", other.id}, {"path", "Belgeler/başla.txt"}});
              if (place.is_string() && read_bytes(place.get<std::string>()) == "cihaz " + std::to_string(other.index))
                return true;
              m.device->run("sync_pull_now");
              return false;
            },
            "device " + std::to_string(m.index) + "'s copy of device " + std::to_string(other.index) + "'s folder",
            90s);
        if (!placed) return;
        m.copies[other.index] = fs::path(place.get<std::string>()).parent_path();
      }
    }
  }

  // Polls the device (its events come in with each command) until the test holds; false after `within`.
  bool wait(RandomMember& m, const std::function<bool()>& test, const std::string& what, Clock::duration within) {
    auto held = [&] {
      if (test()) return true;
      m.device->run("sync_status");
      return false;
    };
    if (testing::wait_until(held, std::chrono::duration_cast<std::chrono::milliseconds>(within), 200ms)) return true;
    ADD_FAILURE() << what << ": not within " << std::chrono::duration_cast<std::chrono::seconds>(within).count()
                  << " s";
    return false;
  }

  // ---- operations ----
  // Takes the entry out of the synced folder (one rename, so that what is taken away is exactly what was
  // there) and notes the digests of the files it held as seen on this device.
  void take_away(RandomMember& m, const fs::path& at) {
    const fs::path gone = m.trash() / std::to_string(operations_);
    fs::rename(at, gone);
    note_moved(m, gone);
    fs::remove_all(gone);
  }
  void note_moved(RandomMember& m, const fs::path& to) {
    std::string hashes;
    auto add = [&](const std::string& digest) {
      m.seen.insert(digest);
      m.replaced.insert(digest);
      hashes += " " + digest.substr(0, 12);
    };
    if (fs::is_directory(to)) {
      for (const auto& [rel, what] : tree(to))
        if (what != "dir") add(what);
    } else if (auto bytes = read_bytes(to)) {
      add(session::sha256_hex(*bytes));
    }
    log("  taken away:" + hashes);
  }

  // Whether writing at rel below the folder would go through a file (the write would fail as it would for
  // a user, and says nothing of the sync).
  static bool blocked(const fs::path& folder, const std::string& rel) {
    fs::path at = folder;
    for (const auto& part : fs::path(rel).parent_path()) {
      at /= part;
      std::error_code ec;
      const auto type = fs::symlink_status(at, ec).type();
      if (type != fs::file_type::directory && type != fs::file_type::not_found) return true;
    }
    return false;
  }

  void operate() {
    ++operations_;
    RandomMember& m = members_[below(members_.size())];
    const std::size_t ns = below(members_.size());
    const fs::path folder = m.copies[ns];
    const auto kind = below(100);
    // Every choice is drawn before the folder is looked at, so that the same seed makes the same draws.
    const std::string fresh_path = random_path();
    const auto pick = rng_();
    const std::string body = content();
    const auto cut = rng_();
    const auto old_time = rng_();

    std::vector<std::string> files, dirs;
    for (const auto& [rel, what] : tree(folder)) {
      if (rel == "başla.txt") continue;
      (what == "dir" ? dirs : files).push_back(rel);
    }
    auto choose = [&](const std::vector<std::string>& from) -> std::optional<std::string> {
      if (from.empty()) return std::nullopt;
      return from[pick % from.size()];
    };
    // What the file at rel holds now was seen on this device: an edit saw the content it changed, and a
    // device has seen what it wrote itself (its engine may delete that later, as when it moves a file aside
    // for a folder, and that deletion loses nothing).
    auto saw = [&](const std::string& rel) {
      if (auto bytes = read_bytes(folder / rel)) m.seen.insert(session::sha256_hex(*bytes));
    };
    // The content at rel is about to be changed by the driver: it may leave this device.
    auto replacing = [&](const std::string& rel) {
      if (auto bytes = read_bytes(folder / rel)) m.replaced.insert(session::sha256_hex(*bytes));
      saw(rel);
    };
    // A write that replaces a file's bytes empties it first (std::ofstream with trunc): a scan that reads
    // it in between (the full scan of an engine just started again, on a busy machine) commits an empty
    // file, which this device wrote as much as the bytes that follow.
    auto wrote = [&](const std::string& rel) {
      m.seen.insert(session::sha256_hex(""));
      saw(rel);
    };
    const std::string where = fmt::format("op {} on device {} in folder of device {}: ", operations_, m.index, ns);
    std::string did;
    try {
      if (kind < 16) {  // create
        if (fs::exists(folder / fresh_path) || blocked(folder, fresh_path))
          return log(where + "create " + fresh_path + ": skipped");
        write_file(folder / fresh_path, body);
        wrote(fresh_path);
        did = "create " + fresh_path + " (" + std::to_string(body.size()) + " bytes)";
      } else if (kind < 19) {  // many small files at once, for a pull long enough to be killed in
        const std::string at = "çok " + std::to_string(operations_);
        if (fs::exists(folder / at)) return log(where + "create many: skipped");
        const int count = 20 + static_cast<int>(cut % 41);
        for (int i = 0; i < count; ++i) {
          const std::string rel = at + "/" + std::to_string(i) + ".txt";
          write_file(folder / rel, fmt::format("{}-{}-{}\n", settings_.seed, operations_, i));
          wrote(rel);
        }
        did = "create " + std::to_string(count) + " files in " + at;
      } else if (kind < 26) {  // the same file overwritten on two devices before either hears of the other
        auto rel = choose(files);
        if (!rel) return log(where + "edit on two: no file");
        RandomMember& o = members_[(m.index + 1 + cut % (members_.size() - 1)) % members_.size()];
        const fs::path theirs = o.copies[ns] / *rel;
        if (!fs::is_regular_file(theirs)) return log(where + "edit on two of " + *rel + ": not on the other");
        for (auto [member, at, bytes] : {std::tuple{&m, folder / *rel, body}, std::tuple{&o, theirs, body + "+"}}) {
          if (auto before = read_bytes(at)) {
            member->replaced.insert(session::sha256_hex(*before));
            member->seen.insert(session::sha256_hex(*before));
          }
          std::ofstream(at, std::ios::binary | std::ios::trunc) << bytes;
          member->seen.insert(session::sha256_hex(""));
          member->seen.insert(session::sha256_hex(bytes));
        }
        did = "overwrite " + *rel + " here and on device " + std::to_string(o.index);
      } else if (kind < 33) {  // append
        auto rel = choose(files);
        if (!rel) return log(where + "append: no file");
        replacing(*rel);
        std::ofstream(folder / *rel, std::ios::binary | std::ios::app) << body;
        saw(*rel);
        did = "append to " + *rel;
      } else if (kind < 43) {  // overwrite
        auto rel = choose(files);
        if (!rel) return log(where + "overwrite: no file");
        replacing(*rel);
        std::ofstream(folder / *rel, std::ios::binary | std::ios::trunc) << body;
        wrote(*rel);
        did = "overwrite " + *rel + " (" + std::to_string(body.size()) + " bytes)";
      } else if (kind < 47) {  // overwrite at the same size, dated before 1970
        auto rel = choose(files);
        if (!rel) return log(where + "old overwrite: no file");
        const auto size = fs::file_size(folder / *rel);
        if (size == 0) return log(where + "old overwrite of " + *rel + ": empty");
        std::string same = fmt::format("{}-{}\n", settings_.seed, operations_);
        same.resize(size, static_cast<char>('a' + cut % 26));
        replacing(*rel);
        std::ofstream(folder / *rel, std::ios::binary | std::ios::trunc) << same;
        wrote(*rel);
        const timeval before_1970{-static_cast<time_t>(1 + old_time % 1'500'000'000), 0};
        const timeval times[2] = {before_1970, before_1970};
        ::utimes((folder / *rel).c_str(), times);
        did = "overwrite " + *rel + " at its size, dated " + std::to_string(before_1970.tv_sec);
      } else if (kind < 53) {  // truncate
        auto rel = choose(files);
        if (!rel) return log(where + "truncate: no file");
        replacing(*rel);
        const auto size = fs::file_size(folder / *rel);
        const auto to = size == 0 ? 0 : cut % size;
        fs::resize_file(folder / *rel, to);
        saw(*rel);
        did = "truncate " + *rel + " to " + std::to_string(to);
      } else if (kind < 66) {  // delete a file or a folder
        auto rel = choose(chance(75) || dirs.empty() ? files : dirs);
        if (!rel) return log(where + "delete: nothing");
        take_away(m, folder / *rel);
        did = "delete " + *rel;
      } else if (kind < 86) {  // rename or move a file or a folder
        auto rel = choose(chance(70) || dirs.empty() ? files : dirs);
        if (!rel) return log(where + "move: nothing");
        const std::string to = fresh_path;
        if (fs::exists(folder / to) || blocked(folder, to) || to.starts_with(*rel + "/") || to == *rel)
          return log(where + "move " + *rel + " -> " + to + ": skipped");
        fs::create_directories((folder / to).parent_path());
        fs::rename(folder / *rel, folder / to);
        note_moved(m, folder / to);
        did = "move " + *rel + " -> " + to;
      } else if (kind < 93) {  // a file becomes a folder
        auto rel = choose(files);
        if (!rel) return log(where + "file to folder: no file");
        take_away(m, folder / *rel);
        const std::string inner = *rel + "/" + random_names()[cut % random_names().size()];
        write_file(folder / inner, body);
        wrote(inner);
        did = "file " + *rel + " becomes a folder holding " + inner;
      } else {  // a folder becomes a file
        auto rel = choose(dirs);
        if (!rel) return log(where + "folder to file: no folder");
        take_away(m, folder / *rel);
        write_file(folder / *rel, body);
        wrote(*rel);
        did = "folder " + *rel + " becomes a file";
      }
    } catch (const std::exception& e) {
      // The engine moved something meanwhile (a pull landed under the driver's feet): a failed edit of the
      // user, not of the sync.
      return log(where + "failed: " + e.what());
    }
    ++applied_;
    log(where + did);
  }

  // What happens between two operations: nothing, a pull that is waited for, a pause or resume, a kill,
  // commits the service fails, or a device's folder replaced by an empty one for a while.
  void between() {
    const auto kind = below(100);
    RandomMember& m = members_[below(members_.size())];
    if (kind < 46) return;
    if (kind < 48) return fail_commits();
    if (kind < 50) return vanish_folder(m);
    if (kind < 78) {
      if (m.paused) return;
      const auto from = m.device->events().size();
      m.device->run("sync_pull_now");
      log(fmt::format("  device {}: pull", m.index));
      wait(
          m,
          [&] {
            for (std::size_t i = from; i < m.device->events().size(); ++i)
              if (m.device->events()[i]["event"] == "sync:changed") return true;
            return false;
          },
          fmt::format("a pull of device {}", m.index), 90s);
      return;
    }
    if (kind < 94) {
      m.paused = !m.paused;
      ++pauses_;
      m.device->value("sync_pause", {{"paused", m.paused}});
      log(fmt::format("  device {}: {}", m.index, m.paused ? "paused" : "resumed"));
      return;
    }
    ++kills_;
    // Now and then the kill falls while the device pulls: once it has begun to place files, or at the
    // latest when the pull ends (what it had placed then, and the rows it had not committed yet, are the
    // point).
    const bool while_pulling = !m.paused && kind < 97;
    if (while_pulling) {
      const auto from = m.device->events().size();
      m.device->run("sync_pull_now");
      wait(
          m,
          [&] {
            for (std::size_t i = from; i < m.device->events().size(); ++i) {
              const auto& e = m.device->events()[i];
              if (e["event"] == "sync:changed") return true;
              if (e["event"] == "sync:status" && e["payload"]["transferring"].is_object() &&
                  e["payload"]["transferring"]["dir"] == "down")
                return true;
            }
            return false;
          },
          fmt::format("a pull of device {} to be killed in", m.index), 90s);
    }
    m.device->crash_and_start_again();
    m.device->value("sync_start", {{"token", token_}, {"api", service().origin()}});
    log(fmt::format("  device {}: killed{} and started again", m.index, while_pulling ? " while pulling" : ""));
  }

  // The next one to three commits, of whichever devices, fail: answered 503, or the connection cut.
  void fail_commits() {
    const auto times = 1 + below(3);
    const bool cut = chance(50);
    Json rule{{"method", "POST"}, {"path", "/api/sync/commit"}, {"times", times}};
    if (cut) rule["cut"] = true;
    else rule["status"] = 503;
    service().fault(rule);
    ++failed_commits_;
    log(fmt::format("  the service fails the next {} commits ({})", times, cut ? "connection cut" : "503"));
  }

  // The device's own folder replaced by an empty one, as a disk unplugged leaves its mount point, then
  // back: the device must hold the folder back and delete nothing of it anywhere. The other devices are
  // paused meanwhile (and their passes over), so that no pull places anything in the empty folder.
  void vanish_folder(RandomMember& m) {
    const fs::path own = m.copies[m.index];
    if (m.paused || files_of(tree(own)).empty())
      return log(fmt::format("  device {}: folder vanishing: skipped", m.index));
    ++vanished_;
    std::vector<RandomMember*> paused_here;
    for (auto& o : members_) {
      if (&o == &m || o.paused) continue;
      const auto from = o.device->events().size();
      o.device->value("sync_pause", {{"paused", true}});
      wait(
          o,
          [&] {
            for (std::size_t i = from; i < o.device->events().size(); ++i)
              if (o.device->events()[i]["event"] == "sync:status" &&
                  o.device->events()[i]["payload"]["state"] == "paused")
                return true;
            return false;
          },
          fmt::format("device {} to pause", o.index), 90s);
      paused_here.push_back(&o);
    }
    const fs::path away = m.home / "takılı değil";
    fs::rename(own, away);
    fs::create_directory(own);
    m.device->run("sync_rescan");
    wait(
        m,
        [&] {
          const Json s = m.device->value("sync_status");
          return s["state"] == "error" && s["error"].is_string() &&
                 s["error"].get<std::string>().find(own.string() + ": klasör değişmiş") != std::string::npos;
        },
        fmt::format("device {} holding its vanished folder back", m.index), 90s);
    fs::remove_all(own);
    fs::rename(away, own);
    m.device->run("sync_rescan");
    for (auto* o : paused_here) o->device->value("sync_pause", {{"paused", false}});
    log(fmt::format("  device {}: folder replaced by an empty one, held back, and back", m.index));
  }

  // ---- settling and checking ----
  Json nodes() { return Json::parse(service().call("GET", "/__control/sync/nodes/" + user_).body); }
  Json feed() { return Json::parse(service().call("GET", "/__control/sync/feed?username=" + user_).body); }

  Tree service_tree(const Json& all, std::int64_t ns) {
    Tree out;
    const std::string prefix = "Belgeler/";
    for (const auto& n : all)
      if (n["deviceId"] == ns && !n["isDeleted"].get<bool>() && n["kind"] != "dir" &&
          n["path"].get<std::string>().starts_with(prefix))
        out[n["path"].get<std::string>().substr(prefix.size())] =
            n["hash"].is_string() ? n["hash"].get<std::string>() : "?";
    return out;
  }

  struct Version {
    std::int64_t id = 0;
    std::string hash;
    std::optional<std::int64_t> author;
  };
  // The versions the service keeps of a node, oldest first.
  std::vector<Version> versions_of(std::int64_t node) {
    auto answer = service().call("GET", "/api/sync/nodes/" + std::to_string(node) + "/versions", std::nullopt,
                                 {{"Authorization", "Bearer " + token_}});
    std::vector<Version> out;
    for (const auto& v : Json::parse(answer.body)) {
      Version version{v["id"].get<std::int64_t>(), v["hash"].get<std::string>(), std::nullopt};
      if (v["authorDeviceId"].is_number()) version.author = v["authorDeviceId"].get<std::int64_t>();
      out.push_back(std::move(version));
    }
    std::ranges::sort(out, {}, &Version::id);
    return out;
  }

  // A conflict the driver left open: what each device may hold at its path instead of the head.
  struct OpenConflict {
    std::int64_t node = 0;
    std::int64_t ns = 0;
    std::string path;
    std::map<std::int64_t, std::string> side_of;  // device id -> digest of its latest version beside the heads
  };

  // Looks at every conflict the service marks: none may keep, beside a head, a version with that very
  // content (no two edits met there). Then, as a user would on the page, the driver resolves some (keep
  // both, take the side, take the head: every device forgets it and pulls) and leaves the others open,
  // deciding once per node in each settling. Answers the conflicts left open.
  std::vector<OpenConflict> review_conflicts(const Json& all, const Json& entries) {
    std::vector<OpenConflict> open;
    for (const auto& n : all) {
      if (!n["hasConflict"].get<bool>()) continue;
      const auto node = n["id"].get<std::int64_t>();
      std::set<std::int64_t> heads;
      // The conflict open now began after the node's last entry without the mark: versions beside the
      // heads from before it belong to conflicts settled earlier.
      std::int64_t settled_up_to = 0;
      for (const auto& e : entries) {
        if (e["id"] != node || !e["versionId"].is_number()) continue;
        heads.insert(e["versionId"].get<std::int64_t>());
        if (!e["hasConflict"].get<bool>()) settled_up_to = e["versionId"].get<std::int64_t>();
      }
      const auto versions = versions_of(node);
      std::map<std::int64_t, std::string> hash_of;
      for (const auto& v : versions) hash_of[v.id] = v.hash;
      std::optional<std::int64_t> side;
      OpenConflict seen{node, n["deviceId"].get<std::int64_t>(), n["path"].get<std::string>(), {}};
      for (const auto& v : versions) {
        if (heads.contains(v.id)) continue;
        side = v.id;
        if (v.author && v.id > settled_up_to) seen.side_of[*v.author] = v.hash;
        // The head the side was kept beside: the last one before it.
        auto before = heads.lower_bound(v.id);
        if (before == heads.begin() || v.hash == session::sha256_hex("")) continue;
        if (hash_of[*std::prev(before)] == v.hash) {
          ADD_FAILURE() << "the conflict on " << shortened(seen.path) << " keeps version " << v.id << " beside head "
                        << *std::prev(before)
                        << " with the same content: no two edits met there; the node's feed entries:"
                        << entries_of(entries, node);
          return open;
        }
      }
      if (n["isDeleted"].get<bool>()) continue;
      if (!side) {
        ADD_FAILURE() << "node " << node << " (" << n["path"]
                      << ") is marked as a conflict but keeps no version beside its head";
        return open;
      }
      if (leave_open_.try_emplace(node, chance(50)).first->second) {
        open.push_back(std::move(seen));
        continue;
      }
      const bool long_name = n["path"].get<std::string>().size() > 200;  // a kept copy's name would not fit
      const auto choice = below(3);
      const std::string action = choice == 0 && !long_name ? "keep_both" : choice == 1 ? "make_current" : "take_theirs";
      auto done = service().call("POST", "/api/sync/versions/" + std::to_string(*side) + "/resolve",
                                 Json{{"action", action}}, {{"Authorization", "Bearer " + token_}});
      if (done.status != 200) {
        ADD_FAILURE() << "resolving the conflict of " << n["path"] << ": " << done.status << " " << done.body;
        return open;
      }
      ++resolved_;
      log(fmt::format("  conflict of {} (version {}) resolved: {}", n["path"].get<std::string>(), *side, action));
      for (auto& m : members_) m.device->value("sync_conflict_done", {{"nodeId", node}});
    }
    return open;
  }

  // What a device's copy of a folder holds against the service's tree: the same files, each with the
  // head's content or, for a conflict left open, the device's own side. Empty when it is in step.
  // The paths that differ go to `differing`.
  static std::string difference(const Tree& have, const Tree& want, std::int64_t device,
                                const std::map<std::string, const OpenConflict*>& open,
                                std::set<std::string>& differing) {
    std::set<std::string> paths;
    for (const auto& [path, what] : have) paths.insert(path);
    for (const auto& [path, what] : want) paths.insert(path);
    bool same = true;
    for (const auto& path : paths) {
      auto h = have.find(path), w = want.find(path);
      bool ok = h != have.end() && w != want.end() && h->second == w->second;
      if (!ok && h != have.end() && w != want.end()) {
        auto conflict = open.find("Belgeler/" + path);
        auto side = conflict == open.end() ? nullptr : &conflict->second->side_of;
        ok = side && side->contains(device) && side->at(device) == h->second;
      }
      if (!ok) differing.insert("Belgeler/" + path);
      same = same && ok;
    }
    return same ? std::string() : describe(have);
  }

  // Runs every engine until all devices hold what the service holds and the feed stands still.
  bool settle() {
    service().clear_faults();
    for (auto& m : members_)
      if (m.paused) {
        m.paused = false;
        m.device->value("sync_pause", {{"paused", false}});
      }
    leave_open_.clear();
    const auto deadline = Clock::now() + 120s;
    std::int64_t last_seq = -1;
    bool equal_before = false;
    auto last_ask = Clock::now() - 10s;
    for (;;) {
      const Json all = nodes();
      const std::int64_t seq = all["seq"].get<std::int64_t>();
      open_ = review_conflicts(all["nodes"], feed());
      if (::testing::Test::HasFailure()) return false;
      std::string differences;
      std::set<std::string> differing;
      for (const auto& owner : members_) {
        std::map<std::string, const OpenConflict*> open;
        for (const auto& c : open_)
          if (c.ns == owner.id) open[c.path] = &c;
        const Tree want = service_tree(all["nodes"], owner.id);
        for (const auto& m : members_) {
          const std::string have = difference(files_of(tree(m.copies[owner.index])), want, m.id, open, differing);
          if (!have.empty())
            differences += fmt::format("\ndevice {}'s copy of device {}'s folder:{}\nthe service:{}", m.index,
                                       owner.index, have, describe(want));
        }
      }
      const bool equal = differences.empty();
      if (equal && equal_before && seq == last_seq) return true;
      if (Clock::now() > deadline) {
        std::string states;
        for (auto& m : members_)
          states += fmt::format("\ndevice {}: {}", m.index, m.device->value("sync_status").dump());
        std::string history;
        const Json entries = feed();
        for (const auto& n : all["nodes"])
          if (differing.contains(n["path"].get<std::string>()))
            history += fmt::format("\nnode {} of device id {}:{}", n["id"].dump(), n["deviceId"].dump(),
                                   entries_of(entries, n["id"].get<std::int64_t>()));
        ADD_FAILURE() << "the devices did not come into step within 120 s:" << shortened(differences)
                      << shortened(states) << "\nthe feed of what differs:" << shortened(history);
        return false;
      }
      equal_before = equal;
      last_seq = seq;
      if (Clock::now() - last_ask > 2s) {
        for (auto& m : members_) m.device->run("sync_pull_now");
        last_ask = Clock::now();
      }
      std::this_thread::sleep_for(300ms);
      for (auto& m : members_) m.device->run("sync_status");
    }
  }

  static std::string entries_of(const Json& entries, std::int64_t node) {
    std::string out;
    for (const auto& e : entries)
      if (e["id"] == node)
        out += fmt::format("\n  seq {} {} version {} hash {} {}{}by device id {}", e["seq"].dump(),
                           shortened(e["path"].get<std::string>()), e["versionId"].dump(),
                           e["hash"].is_string() ? e["hash"].get<std::string>().substr(0, 12) : "-",
                           e["isDeleted"].get<bool>() ? "deleted " : "",
                           e["hasConflict"].get<bool>() ? "conflict " : "", e["authorDeviceId"].dump());
    return out;
  }

  // Every deletion of a version on the service was sent by a device where that content was taken away.
  bool check() {
    const Json entries = feed();
    std::map<std::int64_t, const RandomMember*> by_id;
    for (const auto& m : members_) by_id[m.id] = &m;
    std::map<std::int64_t, bool> live;  // node -> live before the entry
    bool ok = true;
    for (const auto& e : entries) {
      const auto node = e["id"].get<std::int64_t>();
      const bool was_live = live[node];
      const bool deleted = e["isDeleted"].get<bool>();
      live[node] = !deleted;
      if (!deleted || !was_live || !e["hash"].is_string() || !e["authorDeviceId"].is_number()) continue;
      const auto author = by_id.find(e["authorDeviceId"].get<std::int64_t>());
      if (author == by_id.end()) continue;
      if (!author->second->seen.contains(e["hash"].get<std::string>())) {
        ADD_FAILURE() << "device " << author->second->index << " deleted " << e["path"] << " (version "
                      << e["versionId"] << ", feed entry " << e["seq"]
                      << ") on the service, but that content was never seen there; "
                      << "the node's feed entries:" << entries_of(entries, node);
        ok = false;
      }
    }
    // A device that holds its side of a conflict left open still holds it, unless the driver changed or
    // took away that content there.
    std::map<std::int64_t, const RandomMember*> member_of;
    for (const auto& m : members_) member_of[m.id] = &m;
    for (const auto& c : open_) {
      const auto owner = member_of.find(c.ns);
      if (owner == member_of.end()) continue;
      for (const auto& [device, digest] : c.side_of) {
        const auto holder = member_of.find(device);
        if (holder == member_of.end() || holder->second->replaced.contains(digest)) continue;
        const fs::path at =
            holder->second->copies[owner->second->index] / c.path.substr(std::string("Belgeler/").size());
        const auto bytes = read_bytes(at);
        if (bytes && session::sha256_hex(*bytes) == digest) continue;
        ADD_FAILURE() << "device " << holder->second->index << " lost its side " << digest.substr(0, 12)
                      << " of the open conflict on " << shortened(c.path) << " (it holds "
                      << (bytes ? session::sha256_hex(*bytes).substr(0, 12) : std::string("nothing"))
                      << "); the node's feed entries:" << entries_of(entries, c.node);
        ok = false;
      }
    }
    for (auto& m : members_) {
      const Json s = m.device->value("sync_status");
      if (s["state"] == "error") {
        ADD_FAILURE() << "device " << m.index << " is in step but shows an error: " << s.dump();
        ok = false;
      }
    }
    service().forget_requests();
    log("  in step");
    return ok;
  }

  // ---- the log ----
  void log(std::string line) { log_.push_back(shortened(std::move(line))); }
  void write_log() {
    if (auto file = env_text("OSTREL_SYNC_RANDOM_LOG")) {
      std::ofstream out(*file);
      for (const auto& line : log_) out << line << "\n";
    }
  }
  void report(const std::string& when) {
    write_log();
    std::string tail;
    const std::size_t from = log_.size() > 300 ? log_.size() - 300 : 0;
    for (std::size_t i = from; i < log_.size(); ++i) tail += "\n" + log_[i];
    ADD_FAILURE() << "random devices failed at " << when << "; seed " << settings_.seed << ", " << settings_.devices
                  << " devices (replay: OSTREL_SYNC_RANDOM_SEED=" << settings_.seed
                  << " OSTREL_SYNC_RANDOM_DEVICES=" << settings_.devices
                  << " native_sync_tests --gtest_filter='RandomDevices.*RandomSeed*')\n"
                  << (from ? "the last 300 lines of the operation log:" : "the operation log:") << tail;
  }

  Settings settings_;
  std::mt19937_64 rng_;
  std::string user_;
  std::string token_;
  std::vector<RandomMember> members_;
  std::vector<std::string> log_;
  int rounds_ = 0;
  int operations_ = 0;
  int applied_ = 0;
  int kills_ = 0;
  int pauses_ = 0;
  int failed_commits_ = 0;
  int vanished_ = 0;
  int resolved_ = 0;
  std::map<std::int64_t, bool> leave_open_;  // node -> whether this settling leaves its conflict open
  std::vector<OpenConflict> open_;           // the conflicts the last settling left open
};

TEST_F(RandomDevices, TwoDevicesWithTheFixedSeedStayInStep) { run({20261216, 2, 25s}); }

TEST_F(RandomDevices, DevicesWithARandomSeedStayInStep) {
  Settings s;
  s.seed =
      env_text("OSTREL_SYNC_RANDOM_SEED") ? std::stoull(*env_text("OSTREL_SYNC_RANDOM_SEED")) : std::random_device{}();
  s.devices = env_text("OSTREL_SYNC_RANDOM_DEVICES") ? std::stoul(*env_text("OSTREL_SYNC_RANDOM_DEVICES")) : 3;
  s.operations = std::chrono::seconds(
      env_text("OSTREL_SYNC_RANDOM_SECONDS") ? std::stoul(*env_text("OSTREL_SYNC_RANDOM_SECONDS")) : 30);
  ASSERT_TRUE(s.devices == 2 || s.devices == 3) << "OSTREL_SYNC_RANDOM_DEVICES is 2 or 3";
  run(s);
}

}  // namespace
}  // namespace ostrel::sync_testing
