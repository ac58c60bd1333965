#pragma once
// Two devices for the clipboard tests, each a command runner on an X display of its own, against one
// stand-in; the displays' clipboards are read and set from outside with xclip.

#include "child_process.h"
#include "stand_in.h"
#include "test_paths.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::clipsync::testkit {

using namespace std::chrono_literals;
using testing::Child;
using Json = testing::StandIn::Json;

// Whether something already answers or holds the name of display n: its lock file, its socket file, or
// its socket in the abstract namespace (which clients try first, so a server there would take our clients).
inline bool display_taken(int n) {
  std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
  if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") || std::filesystem::exists(name)) return true;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  ::close(fd);
  return answered;
}

// An X server of its own: two runners on one display would share one clipboard. Several test programs
// start servers at once, so the number is chosen here among free ones, the server is told to take
// exactly that one (it refuses a number another server won meanwhile, and the next is tried), and it
// admits only clients that hold its cookie.
class Display {
 public:
  explicit Display(const std::filesystem::path& folder) {
    static std::atomic<int> started{0};
    std::filesystem::create_directories(folder);
    std::mt19937 pick(static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(started++));
    std::uniform_int_distribution<int> numbers(200, 999);
    for (int attempt = 0; attempt < 40; ++attempt) {
      int n = numbers(pick);
      if (display_taken(n)) continue;
      std::string name = ":" + std::to_string(n);
      auto auth = folder / ("auth" + std::to_string(n));
      std::string cookie = shell_output("od -An -tx1 -N16 /dev/urandom | tr -d ' \\n'");
      std::ofstream(auth).close();
      if (std::system(("xauth -q -f '" + auth.string() + "' add " + name + " . " + cookie + " 2>&1").c_str()) != 0)
        throw std::runtime_error("xauth failed (is the xauth package installed?)");
      auto server =
          std::make_unique<Child>(std::vector<std::string>{"Xvfb", name, "-displayfd", "1", "-nolisten", "tcp", "-auth",
                                                           auth.string(), "-screen", "0", "64x64x24"},
                                  std::map<std::string, std::string>{});
      // The server writes its number once it accepts clients, and ends at once when it lost the number.
      auto ready = server->read_line(30s);
      if (ready && *ready == std::to_string(n)) {
        xvfb_ = std::move(server);
        name_ = name;
        auth_ = auth.string();
        return;
      }
    }
    throw std::runtime_error("no X display could be started (is the xvfb package installed?)");
  }
  const std::string& name() const { return name_; }
  const std::string& auth() const { return auth_; }
  // The environment prefix of a shell command that works on this display.
  std::string env() const { return "DISPLAY=" + name_ + " XAUTHORITY='" + auth_ + "' "; }

 private:
  static std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("could not run " + command);
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
  }
  std::unique_ptr<Child> xvfb_;
  std::string name_;
  std::string auth_;
};

inline std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("could not run " + command);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Reads the display's clipboard with xclip. A read of some megabytes of image took more than 5 s on a
// machine with every core busy, so one read may take 30.
inline std::string xclip_get(const Display& d, const std::string& target = "UTF8_STRING") {
  return shell_output(d.env() + "timeout 30 xclip -selection clipboard -t " + target + " -o 2>/dev/null");
}
// Sets the display's clipboard with xclip, which keeps serving it until another owner takes over.
inline void xclip_set(const Display& d, const std::string& target, const std::filesystem::path& file) {
  std::string command = d.env() + "xclip -selection clipboard -t " + target + " -i '" + file.string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("xclip failed: " + command);
  // xclip returns once its background child is forked, before that child owns the selection: wait until the
  // display serves the new content, so a device asked right after reads it and not the one before.
  std::ifstream in(file, std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!testing::wait_until([&] { return xclip_get(d, target) == content; }, std::chrono::seconds(90),
                           std::chrono::milliseconds(50)))
    throw std::runtime_error("the display did not serve what xclip was given: " + command);
}

// A fresh configuration has every kind switched off; these tests want them on unless they say otherwise.
inline Json kinds_on(Json settings) {
  settings["sendText"] = true;
  settings["sendImage"] = true;
  settings["sendFile"] = true;
  return settings;
}

class ClipDevice {
 public:
  ClipDevice(const std::filesystem::path& home, const std::string& machine, const Display& display)
      : home_(home),
        child_({test_paths::binary_dir() + "/tests/command-runner"}, {{"XDG_DATA_HOME", (home / "data").string()},
                                                                      {"HOME", home.string()},
                                                                      {"USER", "ayse"},
                                                                      {"OSTREL_MACHINE_ID", machine},
                                                                      {"DISPLAY", display.name()},
                                                                      {"XAUTHORITY", display.auth()},
                                                                      {"WAYLAND_DISPLAY", ""},
                                                                      {"NO_AT_BRIDGE", "1"},
                                                                      {"GTK_A11Y", "none"}}) {}

  Json run(const std::string& cmd, const Json& args = Json::object()) { return answer(send(cmd, args)); }
  // Hands the command over without waiting; answer() waits for it. Answers of other commands that arrive
  // meanwhile are kept for their own answer().
  int send(const std::string& cmd, const Json& args = Json::object()) {
    const int id = ++next_id_;
    child_.write_line(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    return id;
  }
  Json answer(int id) {
    if (auto kept = early_.find(id); kept != early_.end()) {
      Json doc = kept->second;
      early_.erase(kept);
      return doc;
    }
    for (;;) {
      auto line = child_.read_line(60s);
      if (!line) throw std::runtime_error("no answer to command " + std::to_string(id));
      Json doc = Json::parse(*line);
      if (doc.contains("event")) continue;
      if (doc["id"] == id) return doc;
      early_[doc["id"].get<int>()] = doc;
    }
  }
  Json value(const std::string& cmd, const Json& args = Json::object()) {
    Json answer = run(cmd, args);
    if (!answer["ok"].get<bool>()) throw std::runtime_error(cmd + " failed: " + answer["error"].get<std::string>());
    return answer["value"];
  }
  pid_t pid() const { return child_.pid(); }
  // How many ticks its clipboard watcher has begun.
  std::uint64_t ticks() { return value("runner:clip_ticks").get<std::uint64_t>(); }
  std::filesystem::path config_file() const { return home_ / "data" / "com.zemlor.ostrel" / "sync" / "config.json"; }

 private:
  std::filesystem::path home_;
  Child child_;
  int next_id_ = 0;
  std::map<int, Json> early_;  // answers that came while another was awaited
};

class ClipboardDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("clip-devices-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "a");
    std::filesystem::create_directories(root_ / "b");
    display_a_ = std::make_unique<Display>(root_ / "displays");
    display_b_ = std::make_unique<Display>(root_ / "displays");
    token_ = service_.signed_in_user("ayse");
    a_ = std::make_unique<ClipDevice>(root_ / "a", "machine-a", *display_a_);
    b_ = std::make_unique<ClipDevice>(root_ / "b", "machine-b", *display_b_);
    id_a_ = register_device(*a_, "Masaüstü");
    id_b_ = register_device(*b_, "Dizüstü");
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    display_a_.reset();
    display_b_.reset();
    std::filesystem::remove_all(root_);
  }

  // Registers the device for the account of `token` (ayse's when none is given); answers its id.
  std::int64_t register_device(ClipDevice& d, const std::string& name, std::optional<std::string> token = {}) {
    Json cfg = d.value("sync_register", {{"token", token.value_or(token_)},
                                         {"api", service_.origin()},
                                         {"name", name},
                                         {"platform", "linux"},
                                         {"replaceDeviceId", nullptr},
                                         {"roots", Json::array()},
                                         {"mirrorRoot", nullptr}});
    return cfg["deviceId"].get<std::int64_t>();
  }

  http::HeaderList bearer(const std::string& token) const { return {{"Authorization", "Bearer " + token}}; }
  http::HeaderList bearer() const { return bearer(token_); }

  // The pool of the account of `token` (ayse's when none is given), newest first.
  Json pool(std::optional<std::string> token = {}) {
    return Json::parse(service_.call("GET", "/api/sync/clipboard", std::nullopt, bearer(token.value_or(token_))).body);
  }

  // Waits until the pool (of the account of `token`, ayse's when none is given) holds `count` items; answers
  // the pool then.
  Json pool_of(std::size_t count, std::optional<std::string> token = {}) {
    Json items;
    testing::wait_until([&] { return (items = pool(token)).size() >= count; }, 10s, 100ms);
    return items;
  }

  // Waits until the watcher of each device has run `whole` ticks from their start to their end after this
  // call, so that whatever those ticks would have sent has reached the pool (two whole ticks hold an even
  // one, where images and files are read). "Nothing was sent" is checked after this.
  static void ticks_pass(std::initializer_list<ClipDevice*> devices, std::uint64_t whole = 1) {
    std::vector<std::pair<ClipDevice*, std::uint64_t>> from;
    for (auto* d : devices) from.emplace_back(d, d->ticks());
    for (auto& [d, n] : from)
      ASSERT_TRUE(testing::waited_for(
          std::to_string(whole) + " whole ticks of the clipboard watcher", [&] { return d->ticks() >= n + whole + 1; },
          30s, 50ms));
  }

  std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
    auto path = root_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  testing::StandIn service_;
  std::unique_ptr<Display> display_a_, display_b_;
  std::filesystem::path root_;
  std::string token_;
  std::unique_ptr<ClipDevice> a_, b_;
  std::int64_t id_a_ = 0, id_b_ = 0;
};

}  // namespace ostrel::clipsync::testkit
