#pragma once
// The self-update service's work, apart from the window: ask the manifest whether a newer version is
// offered, download its package with progress into a temporary file beside the program (never whole in
// memory, never more than max_package bytes, only over HTTPS), verify it with the configured key and the
// version and platform its signature names, and put it in place of the program file. Thread-safe; the
// calls block and run on the task runtime.

#include "base/json.h"
#include "shell/services/update_manifest.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::shell::update {

// The longest manifest the updater reads.
inline constexpr std::size_t kMaxManifest = 1 << 20;

// Whether a package may be fetched from the address: HTTPS, or plain HTTP to this machine's loopback
// interface (a local stand-in of the service).
bool package_url_allowed(std::string_view url);

struct UpdaterConfig {
  std::string endpoint;    // the manifest's URL
  std::string public_key;  // Base64 of minisign's two-line public-key text; empty refuses every update
  std::string product;     // the application's identifier, which the package's signature must name
  std::string current_version;
  std::string platform;                                                       // the manifest's platform word
  std::uint64_t max_package = 512ull << 20;                                   // a longer download is refused
  std::function<std::expected<std::filesystem::path, std::string>()> target;  // the file to replace
  // Receives each "updater://progress" payload.
  std::function<void(const json&)> progress;
};

// The public key for updates: the deployment's, unless the program runs under its test switch and the
// environment names one in ZEMLOR_UPDATE_PUBKEY (tests sign with their own key).
enum class TestSwitch { Off, On };
std::string update_public_key(const std::string& deployment_key, TestSwitch test_switch);

class Updater {
 public:
  explicit Updater(UpdaterConfig config);
  // Removes the packages that were downloaded but not installed.
  ~Updater();

  // null when nothing newer is offered, else {rid, version, currentVersion, date, body}.
  std::expected<json, std::string> check(std::chrono::milliseconds timeout);
  // Downloads and verifies the package of the checked update; progress events carry the rid.
  std::expected<void, std::string> download(std::uint32_t rid);
  // Installs a package that download() verified.
  std::expected<void, std::string> install(std::uint32_t rid);
  std::expected<void, std::string> download_and_install(std::uint32_t rid);

 private:
  struct Pending {
    Manifest manifest;
    std::optional<std::filesystem::path> verified_file;  // beside the program, removed when unused
  };

  UpdaterConfig config_;
  std::mutex mutex_;  // guards pending_ and next_rid_
  std::map<std::uint32_t, Pending> pending_;
  std::uint32_t next_rid_ = 1;
};

}  // namespace ostrel::shell::update
